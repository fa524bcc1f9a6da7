// A chart from a query's result: the result alone decides the x column (the first date-like one, else
// the first non-numeric one), line or bar, the plotted numeric series and the title. The assistant's chart
// answers (assistant/charts.h) have the SQL generator write and run the query first.
#pragma once

#include "core/app_error.h"
#include "data_pool/sql_generator.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

struct ChartSpec {
    std::string chart_type;        // "line" when x is date-like, else "bar"
    std::optional<std::string> x;  // absent only when the result has no columns
    std::vector<std::string> series;
    std::string title;
};

struct ChartAnswer {
    GeneratedQuery query;
    ChartSpec spec;
};

// {"sql", "columns", "rows", "truncated", "spec": {"chart_type", "x", "series", "title"}}.
nlohmann::ordered_json chart_answer_to_json(const ChartAnswer& answer);

// After trimming and dropping blanks, "$", "%", ",", no-break spaces, "£", "¥" and "€": a decimal or
// exponent number, or inf, infinity or nan in any case.
bool is_numeric_chart_value(std::string_view value);

// Up to the first blank or "T", three parts of digits split at "-" and "/", one of them four digits long.
bool is_date_like_value(std::string_view value);

// The trimmed question, cut to 60 characters and "…" when longer.
std::string chart_title(std::string_view question);

ChartSpec chart_spec_for(const std::vector<std::string>& columns,
                         const std::vector<std::vector<std::string>>& rows, std::string_view question);

}  // namespace quorvel
