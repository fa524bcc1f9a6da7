// The dashboard document: sections of base metrics (one aggregate over one pool table) and derived
// metrics (two other metrics combined), with its strict JSON reading (objects only; a repeated member,
// an unknown variant or a value of the wrong type is refused) and its compact written form.
#pragma once

#include "core/app_error.h"
#include "core/json_record.h"

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quorvel {

enum class Measure { Count, Sum, Avg, Min, Max, CountDistinct };
enum class FilterOp { Eq, Neq, Gt, Gte, Lt, Lte, Contains, In, NotIn, IsEmpty, IsNotEmpty };
enum class MetricFormat { Number, Currency, Percent };
enum class DerivedOp { Add, Subtract, Multiply, Divide };

struct Filter {
    std::string column;
    FilterOp op = FilterOp::Eq;
    std::string value;  // always text; how it is read depends on the column (see evaluation.h)
};

struct BaseMetric {
    std::string id;
    std::string label;
    std::string pool_id;
    std::string table;
    Measure measure = Measure::Count;
    std::optional<std::string> column;  // none: a plain row count
    std::vector<Filter> filters;
    MetricFormat format = MetricFormat::Number;
};

struct DerivedMetric {
    std::string id;
    std::string label;
    std::string left;  // metric ids, any section
    DerivedOp op = DerivedOp::Add;
    std::string right;
    MetricFormat format = MetricFormat::Number;
};

using Metric = std::variant<BaseMetric, DerivedMetric>;

struct Section {
    std::string id;
    std::string title;
    std::vector<Metric> metrics;
};

struct DashboardConfig {
    std::vector<Section> sections;
};

const std::string& metric_id(const Metric& metric);
std::string_view metric_format_word(MetricFormat format);

// Reads a parsed document; the reader's complaint ("missing field `label`", "duplicate field `id`",
// "unknown variant `Base`, expected `base` or `derived`", ...) when it does not match.
std::optional<std::string> read_dashboard_config(const json_record::Json& value, DashboardConfig& out);

// Parses and reads a text (anything but white space after the document is refused); VALIDATION_ERROR
// with the parser's or reader's complaint.
Result<DashboardConfig> parse_dashboard_config(std::string_view text);

// The written form, members in their fixed order (a base metric's absent column as null).
json_record::Json dashboard_config_to_json(const DashboardConfig& config);
// The same as compact text; DB_ERROR when it cannot be written (a text that is not UTF-8).
Result<std::string> dashboard_config_text(const DashboardConfig& config);

}  // namespace quorvel
