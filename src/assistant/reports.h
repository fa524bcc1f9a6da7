// Management reports over the selected pools: a built-in template (a title and four questions) or a free
// request titled and planned by the model, each question computed by the SQL generator, progress
// announced on "report:progress", and the report written from the figures that could be computed.
#pragma once

#include "assistant/pool_answers.h"
#include "core/events.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

struct ReportResult {
    std::string title;
    std::string narrative;
    std::vector<AnswerStep> metrics;
};

// {title, narrative, metrics}.
nlohmann::ordered_json report_result_to_json(const ReportResult& report);

struct ReportTemplate {
    std::string_view id;
    std::string_view title;
    std::vector<std::string> questions;
};

// VALIDATION_ERROR "unknown report template" for anything but the three ids (exact case).
Result<ReportTemplate> find_report_template(std::string_view id);

std::string report_title_prompt(std::string_view request);
// The model's first line, trimmed and stripped of quotes, "#", "*" and ".", when it is 1 to 60 code
// points and at most 10 words; else the request cut to 48 code points and "…".
std::string report_title(std::string_view reply, std::string_view request);
std::string report_prompt(std::string_view title, const std::vector<AnswerStep>& steps);

struct ReportRequest {
    std::vector<std::string> pool_ids;
    std::optional<std::string> template_id;
    std::optional<std::string> request;
};

Result<ReportResult> build_report(const AssistantModelSource& source, const AppHandle& app,
                                  const std::filesystem::path& pools_folder, const ReportRequest& request,
                                  const SqlGenerationOptions& options = {});

}  // namespace quorvel
