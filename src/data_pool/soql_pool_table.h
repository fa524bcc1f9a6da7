// Writes one pool table from the pages of a SOQL query as they arrive: each page's records go straight
// from simdjson's tree into DuckDB's appender, typed, and nothing of a page is kept once it is in.
// Columns are the records' top-level members in the order the org sends them (the query's own order),
// each typed by the object's describe: text stays text, numbers, currency and percent are DOUBLE,
// checkboxes BOOLEAN, dates DATE, date-times TIMESTAMP (UTC); null is NULL. An integer beyond 2^53, which
// a DOUBLE would round, does not fit a number column. Blocking; run it on the blocking pool. Two builds must
// not write the same file at the same time.
#pragma once

#include "core/app_error.h"
#include "data_pool/chunk_append_thread.h"
#include "data_pool/duckdb.h"
#include "data_pool/pool_table_builder.h"
#include "salesforce/records.h"

#include <simdjson.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quorvel {

// How a pool column stores its values.
enum class PoolColumnKind { Text, Number, Boolean, Date, Timestamp };

// The kind of a field of this describe type ("double", "currency", "date", ...); text for every type
// that is not a number, a checkbox, a date or a date-time.
PoolColumnKind pool_column_kind_of_field(std::string_view field_type);

// "2024-01-15" as days since 1970-01-01; none for any other text or an impossible date.
std::optional<std::int32_t> salesforce_date_days(std::string_view text);
// "2024-01-15T10:30:00.000+0000" (the fraction and the offset optional, "Z" or "+hh:mm" too) as
// microseconds since 1970-01-01 UTC; none for any other text.
std::optional<std::int64_t> salesforce_date_time_micros(std::string_view text);

// The describe of the records' object ("attributes"."type" of the first record); a failure means the
// types are read from the values themselves.
using PoolDescribe = std::function<Result<DescribeResponse>(const std::string& object_name)>;

class SoqlPoolTable {
  public:
    // Nothing is opened before the first page with records: the table is made from it.
    SoqlPoolTable(std::filesystem::path path, std::string_view table_name, PoolDescribe describe);
    SoqlPoolTable(const SoqlPoolTable&) = delete;
    SoqlPoolTable& operator=(const SoqlPoolTable&) = delete;
    ~SoqlPoolTable();

    // The table's columns before any record is seen: these members, in this order, typed by the describe
    // of `object_name` when no record names its object; the members the records bring come after them.
    // With them, a build that sees no record still makes its (empty) table.
    void set_columns(std::string object_name, std::vector<std::string> members);

    // Appends the records of one page. The first page with records decides the columns and their kinds
    // (a value of that page that does not fit its field's kind makes the column text); a later record
    // may still add a column or turn one to text, and then the rows before it keep their values. The
    // builder's errors: "failed to open pool for import: {}", "failed to create table: {}", "failed to
    // open appender: {}", "failed to append row: {}", check_pool_column_count's.
    Status add_page(simdjson::dom::array records);

    // Flushes the last rows and closes the file. VALIDATION_ERROR "query has no columns" when no record
    // came and no column was set; "failed to flush rows: {}".
    Result<RebuiltPoolTable> finish();

  private:
    struct Column {
        std::string member;  // the record's member name
        std::string name;    // the table's column name
        PoolColumnKind kind = PoolColumnKind::Text;
    };

    // Makes the table from the set columns and those of `records` (none: the set columns alone).
    Status start(const simdjson::dom::array* records);
    Status open_appender();
    void reset_chunk();
    // A new chunk of the columns' types; make_chunk also drops the one being filled and starts the
    // columns' bookkeeping afresh, for columns that changed.
    void allocate_chunk();
    void make_chunk();
    // Hands the filled rows to the appending thread.
    Status append_chunk();
    // Hands them over and waits until every row is appended, so the appender is this thread's again.
    Status drain_appends();
    // Writes one record into row `row_` of the chunk; false when a column had to change first (the
    // record is then written again).
    Result<bool> write_record(simdjson::dom::element record);
    bool write_cell(size_t column, simdjson::dom::element value);
    void set_null(size_t column);
    Status add_column(std::string_view member, simdjson::dom::element value);
    Status make_text(size_t column);
    Status restructure(const std::string& statement);

    std::filesystem::path path_;
    std::string table_name_;
    PoolDescribe describe_;
    std::string set_object_;
    std::vector<std::string> set_members_;
    std::vector<Column> columns_;
    std::unordered_map<std::string, size_t> by_member_;
    std::vector<std::string> sql_names_in_use_;

    duck::Database db_;
    duck::Connection conn_;
    duck::Appender appender_;
    // Declared after the appender it feeds, so it ends first. Flushed a row group at a time (DuckDB's
    // 122,880 rows), whole groups are compressed and written while up to 32 chunks wait for it.
    ChunkAppendThread appends_{32, 122'880};
    bool started_ = false;

    duckdb_data_chunk chunk_ = nullptr;
    std::vector<duckdb_vector> vectors_;
    std::vector<void*> data_;
    std::vector<std::uint64_t*> validity_;
    std::vector<std::uint64_t> written_at_;  // the row count of the table when the column was last set
    size_t row_ = 0;                         // rows filled in the chunk
    size_t capacity_ = 0;
    std::uint64_t rows_ = 0;  // rows appended before the chunk's
    std::string scratch_;
};

}  // namespace quorvel
