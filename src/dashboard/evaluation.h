// Evaluation of the dashboard over the pools: each base metric is one aggregate statement over one pool
// table ("SELECT {measure} FROM {table}{ WHERE ...}", names quoted from the pool's own schema, filter
// values always bound), each derived metric two base values combined. A metric that cannot be computed
// carries its own error text ("[{code}] {message}", or a fixed sentence) and never fails the whole.
// Each pool is opened read-only once per evaluation and only its column names and types are read.
// Blocking; run it on the blocking pool.
#pragma once

#include "core/app_error.h"
#include "dashboard/dashboard_config.h"
#include "data_pool/schema.h"

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quorvel {

struct MetricValue {
    std::string id;
    std::string label;
    MetricFormat format = MetricFormat::Number;
    std::optional<double> value;  // written as null when absent or not finite
    std::optional<std::string> error;
    // A result of a day-and-time kind (DATE, TIMESTAMP, TIME) as every reader of a pool writes it, shown
    // in place of `value`, which still holds the day or microsecond count.
    std::optional<std::string> text;
};

struct SectionValue {
    std::string id;
    std::string title;
    std::vector<MetricValue> metrics;
};

// One bound parameter of a filter.
using FilterParam = std::variant<double, std::string>;

// The first column whose name equals `name` ignoring ASCII case; VALIDATION_ERROR "no column named
// '{}'".
Result<SchemaColumn> find_column_ignoring_case(const SchemaTable& table, const std::string& name);

// INTEGER, DECIMAL(18,2), DOUBLE, HUGEINT, INTERVAL... (the upper-cased type holds INT, DEC, NUMERIC,
// DOUBLE, FLOAT or REAL); VARCHAR, DATE, TIMESTAMP and BOOLEAN are not.
bool is_numeric_sql_type(const std::string& sql_type);

// Numeric: the value trimmed of Unicode white space as a number in decimal notation (VALIDATION_ERROR
// "'{}' is not a number" with the untrimmed value); otherwise the trimmed text.
Result<FilterParam> bind_filter_value(const std::string& value, bool numeric);

// The statement of a base metric over `table` and its parameters in order; the metric's
// VALIDATION_ERROR when its column, a filter's column or a filter's value does not fit.
struct MetricStatement {
    std::string sql;
    std::vector<FilterParam> params;
};
Result<MetricStatement> build_metric_statement(const BaseMetric& metric, const SchemaTable& table);

// Every section in order with one value per metric, computed over the pool files in `pools`.
std::vector<SectionValue> evaluate_dashboard_sections(const std::vector<Section>& sections,
                                                      const std::filesystem::path& pools);

// The answer: a bare array of {id, title, metrics: [{id, label, format, value, error, text}]}.
json_record::Json dashboard_evaluation_to_json(const std::vector<SectionValue>& sections);

}  // namespace quorvel
