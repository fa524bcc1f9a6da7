// Evaluation of base and derived metrics over read-only pool connections, one per pool per evaluation.
#include "dashboard/evaluation.h"

#include "core/ascii_case.h"
#include "core/white_space.h"
#include "data_pool/pool_paths.h"
#include "data_pool/query.h"
#include "data_pool/sql_ident.h"
#include "data_pool/value_text.h"

#include <charconv>
#include <cmath>
#include <map>
#include <memory>
#include <system_error>
#include <utility>

namespace quorvel {

namespace jr = json_record;

namespace {

// Sign, digits with an optional point (at least one digit), optional exponent: nothing else.
bool is_decimal_notation(std::string_view s) {
    size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9')
        ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9')
            ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        size_t exponent = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9')
            ++i, ++exponent;
        if (exponent == 0) return false;
    }
    return i == s.size();
}

std::optional<double> parse_decimal(std::string_view s) {
    if (!is_decimal_notation(s)) return std::nullopt;
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    double out = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    if (end != s.data() + s.size()) return std::nullopt;
    if (ec == std::errc::result_out_of_range) return std::strtod(std::string(s).c_str(), nullptr);
    if (ec != std::errc()) return std::nullopt;
    return out;
}

std::string error_text(const AppError& error) {
    return "[" + error.code + "] " + error.message;
}

std::string_view measure_template(Measure measure) {
    switch (measure) {
        case Measure::Count:
            return "COUNT(*)";
        case Measure::Sum:
            return "SUM(";
        case Measure::Avg:
            return "AVG(";
        case Measure::Min:
            return "MIN(";
        case Measure::Max:
            return "MAX(";
        case Measure::CountDistinct:
            return "COUNT(DISTINCT ";
    }
    return "COUNT(*)";
}

std::string_view comparison(FilterOp op) {
    switch (op) {
        case FilterOp::Eq:
            return "=";
        case FilterOp::Neq:
            return "<>";
        case FilterOp::Gt:
            return ">";
        case FilterOp::Gte:
            return ">=";
        case FilterOp::Lt:
            return "<";
        case FilterOp::Lte:
            return "<=";
        default:
            return "";
    }
}

Status add_filter(const Filter& filter, const SchemaTable& table, std::vector<std::string>& conditions,
                  std::vector<FilterParam>& params) {
    QV_TRY_ASSIGN(SchemaColumn column, find_column_ignoring_case(table, filter.column));
    const std::string col = quote_sql_ident(column.name);
    const bool numeric = is_numeric_sql_type(column.sql_type);
    switch (filter.op) {
        case FilterOp::Eq:
        case FilterOp::Neq:
        case FilterOp::Gt:
        case FilterOp::Gte:
        case FilterOp::Lt:
        case FilterOp::Lte: {
            QV_TRY_ASSIGN(FilterParam param, bind_filter_value(filter.value, numeric));
            conditions.push_back(col + " " + std::string(comparison(filter.op)) + " ?");
            params.push_back(std::move(param));
            return ok_status();
        }
        case FilterOp::Contains:
            conditions.push_back("CAST(" + col + " AS VARCHAR) ILIKE ?");
            params.push_back("%" + std::string(trim_unicode_white_space(filter.value)) + "%");
            return ok_status();
        case FilterOp::In:
        case FilterOp::NotIn: {
            std::vector<FilterParam> pieces;
            std::string_view rest = filter.value;
            for (;;) {
                const size_t comma = rest.find(',');
                const std::string_view piece = trim_unicode_white_space(rest.substr(0, comma));
                if (!piece.empty()) {
                    QV_TRY_ASSIGN(FilterParam param, bind_filter_value(std::string(piece), numeric));
                    pieces.push_back(std::move(param));
                }
                if (comma == std::string_view::npos) break;
                rest.remove_prefix(comma + 1);
            }
            if (pieces.empty())
                return make_app_error_owned(codes::kValidation,
                                            "filter on '" + filter.column + "' needs at least one value");
            std::string marks;
            for (size_t i = 0; i < pieces.size(); ++i)
                marks += i ? ", ?" : "?";
            conditions.push_back(col + " " + (filter.op == FilterOp::NotIn ? "NOT " : "") + "IN (" + marks +
                                 ")");
            for (FilterParam& piece : pieces)
                params.push_back(std::move(piece));
            return ok_status();
        }
        case FilterOp::IsEmpty:
            conditions.push_back("(" + col + " IS NULL OR CAST(" + col + " AS VARCHAR) = '')");
            return ok_status();
        case FilterOp::IsNotEmpty:
            conditions.push_back("(" + col + " IS NOT NULL AND CAST(" + col + " AS VARCHAR) <> '')");
            return ok_status();
    }
    return ok_status();
}

// A base metric's result: its number (0 for NULL) and, for a day-and-time kind, its text (none for NULL).
struct Aggregate {
    double number = 0;
    bool dated = false;
    std::optional<std::string> text;
};

bool is_dated_type(duckdb_type type) {
    switch (type) {
        case DUCKDB_TYPE_DATE:
        case DUCKDB_TYPE_TIME:
        case DUCKDB_TYPE_TIMESTAMP:
        case DUCKDB_TYPE_TIMESTAMP_S:
        case DUCKDB_TYPE_TIMESTAMP_MS:
        case DUCKDB_TYPE_TIMESTAMP_NS:
        case DUCKDB_TYPE_TIMESTAMP_TZ:
            return true;
        default:
            return false;
    }
}

Aggregate dated(double number, std::string text) {
    return Aggregate{number, true, std::move(text)};
}

// The first column of the first row as a number; none for NULL (or no row).
Result<std::optional<double>> read_number(duck::QueryResult& result) {
    if (result.column_count() == 0 || result.row_count() == 0 || result.is_null(0, 0))
        return std::optional<double>();
    duckdb_result* raw = result.raw();
    switch (result.column_type(0)) {
        case DUCKDB_TYPE_TINYINT:
        case DUCKDB_TYPE_SMALLINT:
        case DUCKDB_TYPE_INTEGER:
        case DUCKDB_TYPE_BIGINT:
        case DUCKDB_TYPE_UTINYINT:
        case DUCKDB_TYPE_USMALLINT:
        case DUCKDB_TYPE_UINTEGER:
        case DUCKDB_TYPE_UBIGINT:
        case DUCKDB_TYPE_HUGEINT:
        case DUCKDB_TYPE_UHUGEINT:
        case DUCKDB_TYPE_FLOAT:
        case DUCKDB_TYPE_DOUBLE:
        case DUCKDB_TYPE_DECIMAL:
            return std::optional<double>(duckdb_value_double(raw, 0, 0));
        case DUCKDB_TYPE_DATE:
            return std::optional<double>(duckdb_value_date(raw, 0, 0).days);
        case DUCKDB_TYPE_TIMESTAMP:
        case DUCKDB_TYPE_TIMESTAMP_S:
        case DUCKDB_TYPE_TIMESTAMP_MS:
        case DUCKDB_TYPE_TIMESTAMP_NS:
        case DUCKDB_TYPE_TIMESTAMP_TZ:
            return std::optional<double>(static_cast<double>(duckdb_value_timestamp(raw, 0, 0).micros));
        case DUCKDB_TYPE_TIME:
            return std::optional<double>(static_cast<double>(duckdb_value_time(raw, 0, 0).micros));
        case DUCKDB_TYPE_VARCHAR: {
            const std::string text = result.text(0, 0).value_or("");
            if (auto number = parse_decimal(trim_unicode_white_space(text)))
                return std::optional<double>(*number);
            return duck::duck_error("Conversion Error: Could not convert string '" + text + "' to a number");
        }
        case DUCKDB_TYPE_BOOLEAN:
            return duck::duck_error("Conversion Error: a BOOLEAN result is not a number");
        case DUCKDB_TYPE_BLOB:
            return duck::duck_error("Conversion Error: a BLOB result is not a number");
        case DUCKDB_TYPE_INTERVAL:
            return duck::duck_error("Conversion Error: an INTERVAL result is not a number");
        default:
            return duck::duck_error("Conversion Error: the result is not a number");
    }
}

// A day count, a microsecond count or a time of day means nothing as a number on a tile, so a result of
// those kinds also carries the text a pool's readers give it.
Result<Aggregate> read_aggregate(duck::QueryResult& result) {
    const bool has_type = result.column_count() > 0;
    const bool is_dated = has_type && is_dated_type(result.column_type(0));
    QV_TRY_ASSIGN(std::optional<double> number, read_number(result));
    if (!number) return Aggregate{0, is_dated, std::nullopt};
    if (!is_dated) return Aggregate{*number, false, std::nullopt};
    duckdb_result* raw = result.raw();
    switch (result.column_type(0)) {
        case DUCKDB_TYPE_DATE:
            return dated(*number, date_text(duckdb_value_date(raw, 0, 0)));
        case DUCKDB_TYPE_TIME:
            return dated(*number, time_of_day_text(duckdb_value_time(raw, 0, 0).micros));
        default:
            return dated(*number, timestamp_text(duckdb_value_timestamp(raw, 0, 0).micros));
    }
}

// A pool opened for this evaluation, or why its metrics cannot be computed.
struct PoolSession {
    std::optional<std::string> failure;
    ReadOnlyPool pool;
    std::vector<SchemaTable> tables;
};

// Column names and types of every base table of the pool, tables by name, columns by position.
Result<std::vector<SchemaTable>> read_column_schema(duck::Connection& conn) {
    // The catalogue's own functions: information_schema's views over them cost a tenth of an evaluation.
    auto result = conn.query(
        "SELECT c.table_name, c.column_name, c.data_type FROM duckdb_columns() c JOIN duckdb_tables() t "
        "ON t.table_oid = c.table_oid WHERE t.database_name = current_database() AND t.schema_name = 'main' "
        "ORDER BY c.table_name, c.column_index");
    if (!result.ok())
        return make_app_error_owned(codes::kDb, "failed to read columns: " + result.error().message);
    std::vector<SchemaTable> tables;
    for (std::uint64_t r = 0; r < result->row_count(); ++r) {
        std::string table = result->text(0, r).value_or("");
        if (tables.empty() || tables.back().name != table) tables.push_back(SchemaTable{table, {}, {}, 0});
        tables.back().columns.push_back(
            {result->text(1, r).value_or(""), result->text(2, r).value_or(""), {}});
    }
    return tables;
}

std::unique_ptr<PoolSession> open_session(const std::filesystem::path& pools, const std::string& pool_id) {
    auto session = std::make_unique<PoolSession>();
    std::error_code ec;
    const std::filesystem::path file = pool_file_path(pools, pool_id);
    if (!check_pool_id(pool_id).ok() || !std::filesystem::exists(file, ec) || ec) {
        session->failure = "its data pool no longer exists";
        return session;
    }
    auto opened = open_pool_read_only(file);
    if (!opened.ok()) {
        session->failure = error_text(opened.error());
        return session;
    }
    session->pool = std::move(opened).value();
    auto tables = read_column_schema(session->pool.conn);
    if (!tables.ok())
        session->failure = error_text(tables.error());
    else
        session->tables = std::move(tables).value();
    return session;
}

Status bind_params(duck::PreparedStatement& stmt, const std::vector<FilterParam>& params) {
    for (size_t i = 0; i < params.size(); ++i) {
        const std::uint64_t position = i + 1;
        Status bound = std::holds_alternative<double>(params[i])
                           ? stmt.bind_double(position, std::get<double>(params[i]))
                           : stmt.bind_text(position, std::get<std::string>(params[i]));
        QV_TRY_STATUS(bound);
    }
    return ok_status();
}

// The value of one base metric, or its error text.
std::variant<Aggregate, std::string> evaluate_base(const BaseMetric& metric, PoolSession& session) {
    if (session.failure) return *session.failure;
    const SchemaTable* table = nullptr;
    for (const SchemaTable& candidate : session.tables) {
        if (ascii_iequals(candidate.name, metric.table)) {
            table = &candidate;
            break;
        }
    }
    if (!table)
        return error_text(
            make_app_error_owned(codes::kValidation, "no table named '" + metric.table + "' in this pool"));
    auto statement = build_metric_statement(metric, *table);
    if (!statement.ok()) return error_text(statement.error());

    auto computed = [&]() -> Result<Aggregate> {
        QV_TRY_ASSIGN(duck::PreparedStatement stmt, session.pool.conn.prepare(statement->sql));
        QV_TRY_STATUS(bind_params(stmt, statement->params));
        QV_TRY_ASSIGN(duck::QueryResult result, stmt.execute());
        return read_aggregate(result);
    }();
    if (!computed.ok())
        return error_text(make_app_error_owned(
            codes::kDb, "couldn't compute '" + metric.label + "': " + computed.error().message));
    return std::move(computed).value();
}

MetricValue derived_value(const DerivedMetric& metric, const std::map<std::string, Aggregate>& values,
                          const std::map<std::string, std::string>& errors) {
    MetricValue out{metric.id, metric.label, metric.format, std::nullopt, std::nullopt, std::nullopt};
    if (errors.count(metric.left) || errors.count(metric.right)) {
        out.error = "depends on a metric that couldn't be computed";
        return out;
    }
    auto left = values.find(metric.left);
    auto right = values.find(metric.right);
    if (left == values.end() || right == values.end()) {
        out.error = "depends on a metric that no longer exists";
        return out;
    }
    // Day counts and microsecond counts added or divided would give a figure that looks sound and is not.
    if (left->second.dated || right->second.dated) {
        out.error = "depends on a date or time, which isn't a number";
        return out;
    }
    const double a = left->second.number;
    const double b = right->second.number;
    double result = 0;
    switch (metric.op) {
        case DerivedOp::Add:
            result = a + b;
            break;
        case DerivedOp::Subtract:
            result = a - b;
            break;
        case DerivedOp::Multiply:
            result = a * b;
            break;
        case DerivedOp::Divide:
            if (b == 0) {
                out.error = "nothing to divide by yet";
                return out;
            }
            result = a / b;
            break;
    }
    if (!std::isfinite(result))
        out.error = "the result isn't a usable number";
    else
        out.value = result;
    return out;
}

}  // namespace

Result<SchemaColumn> find_column_ignoring_case(const SchemaTable& table, const std::string& name) {
    for (const SchemaColumn& column : table.columns)
        if (ascii_iequals(column.name, name)) return column;
    return make_app_error_owned(codes::kValidation, "no column named '" + name + "'");
}

bool is_numeric_sql_type(const std::string& sql_type) {
    std::string upper = sql_type;
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    for (const char* word : {"INT", "DEC", "NUMERIC", "DOUBLE", "FLOAT", "REAL", "BIGINT", "HUGEINT"})
        if (upper.find(word) != std::string::npos) return true;
    return false;
}

Result<FilterParam> bind_filter_value(const std::string& value, bool numeric) {
    const std::string_view trimmed = trim_unicode_white_space(value);
    if (!numeric) return FilterParam(std::string(trimmed));
    if (auto number = parse_decimal(trimmed)) return FilterParam(*number);
    return make_app_error_owned(codes::kValidation, "'" + value + "' is not a number");
}

Result<MetricStatement> build_metric_statement(const BaseMetric& metric, const SchemaTable& table) {
    MetricStatement out;
    std::string measure(measure_template(metric.measure));
    if (metric.measure != Measure::Count) {
        if (!metric.column)
            return make_app_error_owned(codes::kValidation,
                                        "'" + metric.label + "' needs a column to measure");
        QV_TRY_ASSIGN(SchemaColumn column, find_column_ignoring_case(table, *metric.column));
        measure += quote_sql_ident(column.name) + ")";
    }
    std::vector<std::string> conditions;
    for (const Filter& filter : metric.filters)
        QV_TRY_STATUS(add_filter(filter, table, conditions, out.params));
    std::string where;
    for (size_t i = 0; i < conditions.size(); ++i)
        where += (i ? " AND " : " WHERE ") + conditions[i];
    out.sql = "SELECT " + measure + " FROM " + quote_sql_ident(table.name) + where;
    return out;
}

std::vector<SectionValue> evaluate_dashboard_sections(const std::vector<Section>& sections,
                                                      const std::filesystem::path& pools) {
    std::map<std::string, std::unique_ptr<PoolSession>> sessions;
    std::map<std::string, Aggregate> values;
    std::map<std::string, std::string> errors;
    for (const Section& section : sections) {
        for (const Metric& metric : section.metrics) {
            const auto* base = std::get_if<BaseMetric>(&metric);
            if (!base) continue;
            auto& session = sessions[base->pool_id];
            if (!session) session = open_session(pools, base->pool_id);
            auto outcome = evaluate_base(*base, *session);
            // A later metric with the same id replaces the earlier one's entry, whichever map held it.
            values.erase(base->id);
            errors.erase(base->id);
            if (auto* aggregate = std::get_if<Aggregate>(&outcome))
                values[base->id] = std::move(*aggregate);
            else
                errors[base->id] = std::get<std::string>(std::move(outcome));
        }
    }
    sessions.clear();  // every pool is closed before the answer is built

    std::vector<SectionValue> out;
    out.reserve(sections.size());
    for (const Section& section : sections) {
        SectionValue value{section.id, section.title, {}};
        for (const Metric& metric : section.metrics) {
            if (const auto* derived = std::get_if<DerivedMetric>(&metric)) {
                value.metrics.push_back(derived_value(*derived, values, errors));
                continue;
            }
            const auto& base = std::get<BaseMetric>(metric);
            MetricValue item{base.id, base.label, base.format, std::nullopt, std::nullopt, std::nullopt};
            if (auto it = values.find(base.id); it != values.end()) {
                item.value = it->second.number;
                item.text = it->second.text;
            }
            if (auto it = errors.find(base.id); it != errors.end()) item.error = it->second;
            value.metrics.push_back(std::move(item));
        }
        out.push_back(std::move(value));
    }
    return out;
}

jr::Json dashboard_evaluation_to_json(const std::vector<SectionValue>& sections) {
    jr::Json out = jr::Json::array();
    for (const SectionValue& section : sections) {
        jr::Json metrics = jr::Json::array();
        for (const MetricValue& metric : section.metrics) {
            jr::Json item = jr::Json::object();
            item["id"] = metric.id;
            item["label"] = metric.label;
            item["format"] = std::string(metric_format_word(metric.format));
            item["value"] =
                metric.value && std::isfinite(*metric.value) ? jr::Json(*metric.value) : jr::Json(nullptr);
            item["error"] = metric.error ? jr::Json(*metric.error) : jr::Json(nullptr);
            item["text"] = metric.text ? jr::Json(*metric.text) : jr::Json(nullptr);
            metrics.push_back(std::move(item));
        }
        jr::Json value = jr::Json::object();
        value["id"] = section.id;
        value["title"] = section.title;
        value["metrics"] = std::move(metrics);
        out.push_back(std::move(value));
    }
    return out;
}

}  // namespace quorvel
