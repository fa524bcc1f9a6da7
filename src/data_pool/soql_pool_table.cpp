// A pool table written page by page from query records.
#include "data_pool/soql_pool_table.h"

#include "core/ascii_case.h"
#include "data_pool/record_value_text.h"
#include "data_pool/sql_ident.h"
#include "salesforce/record_tree.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>
#include <utility>

namespace quorvel {

namespace {

namespace dom = simdjson::dom;
using Kind = PoolColumnKind;

AppError prefixed_db_error(std::string_view prefix, const AppError& cause) {
    return make_app_error_owned(codes::kDb, std::string(prefix) + cause.message);
}

// The SQL type and the appender's vector type of each kind, in the order of PoolColumnKind.
struct KindTypes {
    const char* sql;
    duckdb_type duck;
};
constexpr KindTypes kKindTypes[] = {
    {"VARCHAR", DUCKDB_TYPE_VARCHAR}, {"DOUBLE", DUCKDB_TYPE_DOUBLE},       {"BOOLEAN", DUCKDB_TYPE_BOOLEAN},
    {"DATE", DUCKDB_TYPE_DATE},       {"TIMESTAMP", DUCKDB_TYPE_TIMESTAMP},
};

const char* sql_type(Kind kind) {
    return kKindTypes[static_cast<size_t>(kind)].sql;
}

duckdb_type duck_type(Kind kind) {
    return kKindTypes[static_cast<size_t>(kind)].duck;
}

bool is_number(dom::element_type type) {
    return type == dom::element_type::INT64 || type == dom::element_type::UINT64 ||
           type == dom::element_type::DOUBLE;
}

// Every integer up to 2^53 in magnitude is a DOUBLE exactly; one beyond it would lose its last digits.
constexpr std::int64_t kExactDoubleInteger = std::int64_t{1} << 53;

// A number a DOUBLE column holds as the org sent it.
bool number_fits_double(dom::element value) {
    switch (value.type()) {
        case dom::element_type::DOUBLE:
            return true;
        case dom::element_type::INT64: {
            const std::int64_t number = value.get_int64().value_unsafe();
            return number >= -kExactDoubleInteger && number <= kExactDoubleInteger;
        }
        case dom::element_type::UINT64:
            return value.get_uint64().value_unsafe() <= static_cast<std::uint64_t>(kExactDoubleInteger);
        default:
            return false;
    }
}

// Reads `count` digits at `at`; false unless all are digits.
bool read_digits(std::string_view text, size_t at, size_t count, int& out) {
    if (at + count > text.size()) return false;
    out = 0;
    for (size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        out = out * 10 + (text[i] - '0');
    }
    return true;
}

// Days from 1970-01-01 to the date of the proleptic Gregorian calendar.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool leap_year(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

std::optional<std::int64_t> date_prefix_days(std::string_view text) {
    int y = 0, m = 0, d = 0;
    if (text.size() < 10 || !read_digits(text, 0, 4, y) || text[4] != '-' || !read_digits(text, 5, 2, m) ||
        text[7] != '-' || !read_digits(text, 8, 2, d))
        return std::nullopt;
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m < 1 || m > 12 || d < 1) return std::nullopt;
    if (d > kDays[m - 1] + (m == 2 && leap_year(y) ? 1 : 0)) return std::nullopt;
    return days_from_civil(y, static_cast<unsigned>(m), static_cast<unsigned>(d));
}

bool fits(Kind kind, dom::element value) {
    const dom::element_type type = value.type();
    if (type == dom::element_type::NULL_VALUE) return true;
    switch (kind) {
        case Kind::Text:
            return true;
        case Kind::Number:
            return number_fits_double(value);
        case Kind::Boolean:
            return type == dom::element_type::BOOL;
        case Kind::Date:
            return type == dom::element_type::STRING &&
                   salesforce_date_days(value.get_string().value_unsafe()).has_value();
        case Kind::Timestamp:
            return type == dom::element_type::STRING &&
                   salesforce_date_time_micros(value.get_string().value_unsafe()).has_value();
    }
    return false;
}

// What the values of one column of the first page say about it.
struct FirstPageColumn {
    std::string member;
    std::optional<Kind> described;
    bool misfit = false;  // a value that does not fit the described kind
    bool numbers = false, booleans = false, others = false;
};

Kind kind_of(const FirstPageColumn& column) {
    if (column.described) return column.misfit ? Kind::Text : *column.described;
    if (column.others) return Kind::Text;
    if (column.numbers && !column.booleans) return Kind::Number;
    if (column.booleans && !column.numbers) return Kind::Boolean;
    return Kind::Text;
}

void note_value(FirstPageColumn& column, dom::element value) {
    const dom::element_type type = value.type();
    if (type == dom::element_type::NULL_VALUE) return;
    if (column.described && !fits(*column.described, value)) column.misfit = true;
    if (is_number(type)) {
        (number_fits_double(value) ? column.numbers : column.others) = true;
    } else if (type == dom::element_type::BOOL) {
        column.booleans = true;
    } else {
        column.others = true;
    }
}

// The record's object as "attributes"."type" names it.
std::optional<std::string> record_object(dom::array records) {
    for (dom::element record : records) {
        std::string_view type;
        if (record["attributes"]["type"].get_string().get(type) == simdjson::SUCCESS)
            return std::string(type);
    }
    return std::nullopt;
}

}  // namespace

PoolColumnKind pool_column_kind_of_field(std::string_view field_type) {
    const std::string type = ascii_lowered(field_type);
    if (type == "double" || type == "currency" || type == "percent" || type == "int" || type == "long")
        return Kind::Number;
    if (type == "boolean") return Kind::Boolean;
    if (type == "date") return Kind::Date;
    if (type == "datetime") return Kind::Timestamp;
    return Kind::Text;
}

std::optional<std::int32_t> salesforce_date_days(std::string_view text) {
    if (text.size() != 10) return std::nullopt;
    auto days = date_prefix_days(text);
    if (!days) return std::nullopt;
    return static_cast<std::int32_t>(*days);
}

std::optional<std::int64_t> salesforce_date_time_micros(std::string_view text) {
    auto days = date_prefix_days(text);
    int h = 0, mi = 0, s = 0;
    if (!days || text.size() < 19 || text[10] != 'T' || !read_digits(text, 11, 2, h) || text[13] != ':' ||
        !read_digits(text, 14, 2, mi) || text[16] != ':' || !read_digits(text, 17, 2, s))
        return std::nullopt;
    if (h > 23 || mi > 59 || s > 60) return std::nullopt;
    size_t at = 19;
    std::int64_t micros = 0;
    if (at < text.size() && text[at] == '.') {
        ++at;
        std::int64_t scale = 100000;
        const size_t first = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            micros += (text[at] - '0') * scale;
            scale /= 10;
            ++at;
        }
        if (at == first) return std::nullopt;
    }
    std::int64_t offset_seconds = 0;
    if (at < text.size()) {
        if (text[at] == 'Z') {
            ++at;
        } else if (text[at] == '+' || text[at] == '-') {
            const int sign = text[at] == '-' ? -1 : 1;
            int oh = 0, om = 0;
            if (!read_digits(text, at + 1, 2, oh)) return std::nullopt;
            at += 3;
            if (at < text.size() && text[at] == ':') ++at;
            if (!read_digits(text, at, 2, om)) return std::nullopt;
            at += 2;
            if (oh > 23 || om > 59) return std::nullopt;
            offset_seconds = sign * (oh * 3600 + om * 60);
        }
    }
    if (at != text.size()) return std::nullopt;
    const std::int64_t seconds = *days * 86400 + h * 3600 + mi * 60 + s - offset_seconds;
    return seconds * 1000000 + micros;
}

SoqlPoolTable::SoqlPoolTable(std::filesystem::path path, std::string_view table_name, PoolDescribe describe)
    : path_(std::move(path)), table_name_(pool_table_name(table_name)), describe_(std::move(describe)) {}

SoqlPoolTable::~SoqlPoolTable() {
    if (chunk_) duckdb_destroy_data_chunk(&chunk_);
}

void SoqlPoolTable::set_columns(std::string object_name, std::vector<std::string> members) {
    set_object_ = std::move(object_name);
    set_members_ = std::move(members);
}

Status SoqlPoolTable::start(const dom::array* records) {
    std::unordered_map<std::string, Kind> described;
    std::optional<std::string> object = records ? record_object(*records) : std::nullopt;
    if (!object && !set_object_.empty()) object = set_object_;
    if (object && describe_ && *object != "AggregateResult") {
        auto describe = describe_(*object);
        if (describe.ok()) {
            for (const SObjectField& field : describe->fields)
                described.emplace(ascii_lowered(field.name), pool_column_kind_of_field(field.field_type));
        }
    }
    std::vector<FirstPageColumn> first;
    std::unordered_map<std::string_view, size_t> seen;
    auto column_at = [&](std::string_view member) {
        auto [at, added] = seen.emplace(member, first.size());
        if (added) {
            FirstPageColumn column;
            column.member = std::string(member);
            if (auto kind = described.find(ascii_lowered(member)); kind != described.end())
                column.described = kind->second;
            first.push_back(std::move(column));
        }
        return at->second;
    };
    for (const std::string& member : set_members_)
        column_at(member);
    if (records) {
        for (dom::element record : *records) {
            dom::object fields;
            if (record.get_object().get(fields) != simdjson::SUCCESS) continue;
            for (dom::key_value_pair field : fields) {
                if (field.key == "attributes") continue;
                note_value(first[column_at(field.key)], field.value);
            }
        }
    }
    if (first.empty()) return make_app_error(codes::kValidation, "query has no columns");
    QV_TRY_STATUS(check_pool_column_count(first.size()));

    std::vector<std::string> names;
    for (const FirstPageColumn& column : first)
        names.push_back(column.member);
    make_column_names_sound(names);
    for (size_t c = 0; c < first.size(); ++c) {
        by_member_.emplace(first[c].member, c);
        columns_.push_back({std::move(first[c].member), names[c], kind_of(first[c])});
    }

    auto db = duck::Database::open(path_.string());
    if (!db.ok()) return prefixed_db_error("failed to open pool for import: ", db.error());
    db_ = std::move(db).value();
    auto conn = duck::Connection::connect(db_);
    if (!conn.ok()) return prefixed_db_error("failed to open pool for import: ", conn.error());
    conn_ = std::move(conn).value();
    std::string create = "CREATE TABLE " + quote_sql_ident(table_name_) + " (";
    for (size_t c = 0; c < columns_.size(); ++c) {
        if (c > 0) create += ", ";
        create += quote_sql_ident(columns_[c].name) + " " + sql_type(columns_[c].kind);
    }
    create += ");";
    if (auto status = conn_.execute(create); !status.ok())
        return prefixed_db_error("failed to create table: ", status.error());
    QV_TRY_STATUS(open_appender());
    make_chunk();
    started_ = true;
    return ok_status();
}

Status SoqlPoolTable::open_appender() {
    auto appender = duck::Appender::create(conn_, "main", table_name_);
    if (!appender.ok()) return prefixed_db_error("failed to open appender: ", appender.error());
    appender_ = std::move(appender).value();
    appends_.start(&appender_);
    return ok_status();
}

void SoqlPoolTable::make_chunk() {
    if (chunk_) duckdb_destroy_data_chunk(&chunk_);
    vectors_.assign(columns_.size(), nullptr);
    data_.assign(columns_.size(), nullptr);
    validity_.assign(columns_.size(), nullptr);
    written_at_.assign(columns_.size(), 0);
    allocate_chunk();
}

void SoqlPoolTable::allocate_chunk() {
    std::vector<duckdb_logical_type> types;
    for (const Column& column : columns_)
        types.push_back(duckdb_create_logical_type(duck_type(column.kind)));
    chunk_ = duckdb_create_data_chunk(types.data(), types.size());
    for (auto& type : types)
        duckdb_destroy_logical_type(&type);
    capacity_ = duckdb_vector_size();
    reset_chunk();
}

void SoqlPoolTable::reset_chunk() {
    duckdb_data_chunk_reset(chunk_);
    for (size_t c = 0; c < columns_.size(); ++c) {
        vectors_[c] = duckdb_data_chunk_get_vector(chunk_, c);
        duckdb_vector_ensure_validity_writable(vectors_[c]);
        validity_[c] = duckdb_vector_get_validity(vectors_[c]);
        std::memset(validity_[c], 0xFF, (capacity_ + 63) / 64 * sizeof(std::uint64_t));
        data_[c] = duckdb_vector_get_data(vectors_[c]);
    }
    row_ = 0;
}

Status SoqlPoolTable::append_chunk() {
    if (row_ == 0) return ok_status();
    duckdb_data_chunk_set_size(chunk_, row_);
    // The chunk goes to the appending thread whole, and the next rows fill a new one.
    duckdb_data_chunk filled = std::exchange(chunk_, nullptr);
    rows_ += row_;
    allocate_chunk();
    if (auto status = appends_.push(filled); !status.ok())
        return prefixed_db_error("failed to append row: ", status.error());
    return ok_status();
}

Status SoqlPoolTable::drain_appends() {
    QV_TRY_STATUS(append_chunk());
    if (auto status = appends_.drain(); !status.ok())
        return prefixed_db_error("failed to append row: ", status.error());
    return ok_status();
}

void SoqlPoolTable::set_null(size_t column) {
    duckdb_validity_set_row_invalid(validity_[column], row_);
}

bool SoqlPoolTable::write_cell(size_t column, dom::element value) {
    const dom::element_type type = value.type();
    if (type == dom::element_type::NULL_VALUE) {
        set_null(column);
        return true;
    }
    switch (columns_[column].kind) {
        case Kind::Number: {
            if (!number_fits_double(value)) return false;
            double number = 0;
            if (type == dom::element_type::DOUBLE) {
                number = value.get_double().value_unsafe();
            } else if (type == dom::element_type::INT64) {
                number = static_cast<double>(value.get_int64().value_unsafe());
            } else if (type == dom::element_type::UINT64) {
                number = static_cast<double>(value.get_uint64().value_unsafe());
            } else {
                return false;
            }
            static_cast<double*>(data_[column])[row_] = number;
            return true;
        }
        case Kind::Boolean:
            if (type != dom::element_type::BOOL) return false;
            static_cast<bool*>(data_[column])[row_] = value.get_bool().value_unsafe();
            return true;
        case Kind::Date: {
            if (type != dom::element_type::STRING) return false;
            auto days = salesforce_date_days(value.get_string().value_unsafe());
            if (!days) return false;
            static_cast<duckdb_date*>(data_[column])[row_] = duckdb_date{*days};
            return true;
        }
        case Kind::Timestamp: {
            if (type != dom::element_type::STRING) return false;
            auto micros = salesforce_date_time_micros(value.get_string().value_unsafe());
            if (!micros) return false;
            static_cast<duckdb_timestamp*>(data_[column])[row_] = duckdb_timestamp{*micros};
            return true;
        }
        case Kind::Text:
            break;
    }
    std::string_view text;
    switch (type) {
        case dom::element_type::STRING:
            text = value.get_string().value_unsafe();
            break;
        case dom::element_type::BOOL:
            text = value.get_bool().value_unsafe() ? "true" : "false";
            break;
        case dom::element_type::OBJECT:
            // A related record shows its name.
            if (value["Name"].get_string().get(text) == simdjson::SUCCESS) break;
            [[fallthrough]];
        default:
            scratch_ = record_value_to_text(to_record_json(value));
            text = scratch_;
    }
    duckdb_vector_assign_string_element_len(vectors_[column], row_, text.data(), text.size());
    return true;
}

Status SoqlPoolTable::restructure(const std::string& statement) {
    QV_TRY_STATUS(drain_appends());
    if (auto status = appender_.close(); !status.ok())
        return prefixed_db_error("failed to append row: ", status.error());
    if (auto status = conn_.execute(statement); !status.ok())
        return prefixed_db_error("failed to append row: ", status.error());
    return open_appender();
}

Status SoqlPoolTable::make_text(size_t column) {
    QV_TRY_STATUS(restructure("ALTER TABLE " + quote_sql_ident(table_name_) + " ALTER COLUMN " +
                              quote_sql_ident(columns_[column].name) + " TYPE VARCHAR;"));
    columns_[column].kind = Kind::Text;
    make_chunk();
    return ok_status();
}

Status SoqlPoolTable::add_column(std::string_view member, dom::element value) {
    QV_TRY_STATUS(check_pool_column_count(columns_.size() + 1));
    std::string base(member);
    base.erase(std::remove(base.begin(), base.end(), '\0'), base.end());
    if (base.empty()) base = "column_" + std::to_string(columns_.size() + 1);
    std::unordered_set<std::string> taken;
    for (const Column& column : columns_)
        taken.insert(ascii_lowered(column.name));
    std::string name = base;
    for (int n = 2; taken.count(ascii_lowered(name)) != 0; ++n)
        name = base + "_" + std::to_string(n);
    FirstPageColumn seen;
    note_value(seen, value);
    const Kind kind = kind_of(seen);
    QV_TRY_STATUS(restructure("ALTER TABLE " + quote_sql_ident(table_name_) + " ADD COLUMN " +
                              quote_sql_ident(name) + " " + sql_type(kind) + ";"));
    by_member_.emplace(std::string(member), columns_.size());
    columns_.push_back({std::string(member), std::move(name), kind});
    make_chunk();
    return ok_status();
}

Result<bool> SoqlPoolTable::write_record(dom::element record) {
    const std::uint64_t id = rows_ + row_ + 1;
    dom::object object;
    if (record.get_object().get(object) == simdjson::SUCCESS) {
        // Records of one answer list their members in the same order: the next column is tried first.
        size_t next = 0;
        for (dom::key_value_pair field : object) {
            if (field.key == "attributes") continue;
            size_t column = next;
            if (column >= columns_.size() || columns_[column].member != field.key) {
                auto found = by_member_.find(std::string(field.key));
                if (found == by_member_.end()) {
                    QV_TRY_STATUS(add_column(field.key, field.value));
                    return false;
                }
                column = found->second;
            }
            if (!write_cell(column, field.value)) {
                QV_TRY_STATUS(make_text(column));
                return false;
            }
            written_at_[column] = id;
            next = column + 1;
        }
    }
    for (size_t c = 0; c < columns_.size(); ++c)
        if (written_at_[c] != id) set_null(c);
    ++row_;
    if (row_ == capacity_) QV_TRY_STATUS(append_chunk());
    return true;
}

Status SoqlPoolTable::add_page(dom::array records) {
    if (!started_) {
        if (records.size() == 0) return ok_status();
        QV_TRY_STATUS(start(&records));
    }
    for (dom::element record : records) {
        for (;;) {
            QV_TRY_ASSIGN(bool written, write_record(record));
            if (written) break;
        }
    }
    return ok_status();
}

Result<RebuiltPoolTable> SoqlPoolTable::finish() {
    if (!started_) QV_TRY_STATUS(start(nullptr));
    QV_TRY_STATUS(drain_appends());
    if (auto status = appender_.flush(); !status.ok())
        return prefixed_db_error("failed to flush rows: ", status.error());
    if (auto status = appender_.close(); !status.ok())
        return prefixed_db_error("failed to flush rows: ", status.error());
    conn_ = duck::Connection();
    db_ = duck::Database();
    RebuiltPoolTable built;
    built.table_name = table_name_;
    for (const Column& column : columns_)
        built.columns.push_back(column.name);
    built.row_count = rows_;
    return built;
}

}  // namespace quorvel
