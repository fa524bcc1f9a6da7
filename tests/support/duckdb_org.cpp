// The DuckDB-backed fake org: its tables, its answers in the REST API's shape, and its pages.
#include "support/duckdb_org.h"

#include <charconv>
#include <cstdio>
#include <set>

namespace quorvel::testing {

namespace {

// Answers SOQL queries from DuckDB tables with JSON in the shape of the Salesforce REST API.
// `open` creates a table for each object of the fake schema, `add` fills them, and `serve_on`
// sends a request on to `query` or `next_page` by its path. A query writes its records into a
// cursor at once, `page` cuts the cursor into replies, and the locator in an unfinished reply
// leads to the next one. `mutex_` guards the connection used for appending, the statement log and
// the cursors, while queries read over connections of their own.
constexpr std::size_t kPageSize = 2000;
// A locator is this prefix, the cursor's id, a dash and the offset of the next record:
// "01gDUCK7-2000" goes on with cursor 7 at record 2000.
constexpr const char* kLocatorPrefix = "01gDUCK";

// The body is a list with one error object, the form in which the REST API reports errors.
FakeReply error_reply(int status, const std::string& code, const std::string& message) {
    return FakeReply{status,
                     nlohmann::json::array({{{"message", message}, {"errorCode", code}}}).dump(),
                     "application/json",
                     {}};
}

const OrgObject* find_object(const std::string& name) {
    for (const auto& object : fake_org_schema())
        if (object.name == name) return &object;
    return nullptr;
}

// A dateTime as the REST API writes it: "2026-03-16T09:30:00.000+0000".
std::string salesforce_datetime(const std::string& duck_text) {
    // Takes the date and the time to the second by position, so a fraction is dropped: "2026-03-16
    // 09:30:00.123" gives 09:30:00.000. A text with no full time becomes midnight, and no time
    // zone is converted.
    std::string out =
        duck_text.substr(0, 10) + "T" + (duck_text.size() >= 19 ? duck_text.substr(11, 8) : "00:00:00");
    return out + ".000+0000";
}

// One cell as a JSON value, by DuckDB's column type.
void write_cell(duck::QueryResult& result, std::uint64_t col, std::uint64_t row, duckdb_type type,
                std::string& out) {
    if (result.is_null(col, row)) {
        out += "null";
        return;
    }
    switch (type) {
        case DUCKDB_TYPE_BOOLEAN:
            // DuckDB's text for a boolean is already the JSON word, so it goes in without quotes.
            out += result.text(col, row).value_or("false");
            return;
        case DUCKDB_TYPE_TINYINT:
        case DUCKDB_TYPE_SMALLINT:
        case DUCKDB_TYPE_INTEGER:
        case DUCKDB_TYPE_BIGINT:
        case DUCKDB_TYPE_UTINYINT:
        case DUCKDB_TYPE_USMALLINT:
        case DUCKDB_TYPE_UINTEGER:
        case DUCKDB_TYPE_UBIGINT:
        // DuckDB sums integers as HUGEINT, so a total can arrive in this type; it is read as 64
        // bits like the others.
        case DUCKDB_TYPE_HUGEINT:
            out += std::to_string(result.int64(col, row));
            return;
        case DUCKDB_TYPE_FLOAT:
        case DUCKDB_TYPE_DOUBLE:
        case DUCKDB_TYPE_DECIMAL:
            out += nlohmann::json(result.number(col, row)).dump();
            return;
        case DUCKDB_TYPE_TIMESTAMP:
            out += nlohmann::json(salesforce_datetime(result.text(col, row).value_or(""))).dump();
            return;
        default:
            // Dates land here too, since DuckDB's "2026-03-16" is already the REST form. Dumping
            // through JSON escapes quotes and control characters in the text.
            out += nlohmann::json(result.text(col, row).value_or("")).dump();
            return;
    }
}

}  // namespace

Result<duck::QueryResult> run_duck_statement(duck::Connection& conn, const DuckOrgStatement& statement) {
    QV_TRY_ASSIGN(duck::PreparedStatement prepared, conn.prepare(statement.sql));
    for (std::size_t i = 0; i < statement.parameters.size(); ++i) {
        const auto& parameter = statement.parameters[i];
        if (const auto* text = std::get_if<std::string>(&parameter)) {
            // DuckDB counts parameters from 1, so element 0 of the list is bound as 1.
            QV_TRY_STATUS(prepared.bind_text(i + 1, *text));
        } else {
            QV_TRY_STATUS(prepared.bind_double(i + 1, std::get<double>(parameter)));
        }
    }
    return prepared.execute();
}

Result<std::unique_ptr<DuckDbOrg>> DuckDbOrg::open(
    const std::string& path, std::chrono::sys_days today,
    const std::vector<std::pair<std::string, std::string>>& options) {
    QV_TRY_ASSIGN(duck::Database db, duck::Database::open(path, options));
    QV_TRY_ASSIGN(duck::Connection conn, duck::Connection::connect(db));
    for (const auto& object : fake_org_schema()) {
        std::string columns;
        for (const auto& field : object.fields)
            columns += (columns.empty() ? "\"" : ", \"") + field.name + "\" " + duckdb_type_of(field.kind);
        // Opening a file that already has the tables keeps their rows. The quotes let a reserved
        // word such as Order be a table name.
        QV_TRY_STATUS(conn.execute("CREATE TABLE IF NOT EXISTS \"" + object.name + "\" (" + columns + ")"));
    }
    return std::unique_ptr<DuckDbOrg>(new DuckDbOrg(std::move(db), std::move(conn), today));
}

// Rows of text cells ("" for null) go through a text table and are cast on the way into the object's.
Status DuckDbOrg::append_rows(const OrgObject& object, const std::vector<std::vector<std::string>>& rows) {
    // The staging table has one fixed name on the shared connection, so two appends at once would
    // replace each other's rows.
    std::lock_guard lock(mutex_);
    std::string columns, casts;
    for (std::size_t i = 0; i < object.fields.size(); ++i) {
        columns += (i ? ", c" : "c") + std::to_string(i) + " VARCHAR";
        // Field 0 gives "c0 VARCHAR" in the staging table and CAST(NULLIF(c0, '') AS its type) in
        // the select. An empty string therefore always ends up as null, even in a text field.
        casts += std::string(i ? ", " : "") + "CAST(NULLIF(c" + std::to_string(i) + ", '') AS " +
                 duckdb_type_of(object.fields[i].kind) + ")";
    }
    // Replaces a staging table left behind by an append that failed before its DROP.
    QV_TRY_STATUS(conn_.execute("CREATE OR REPLACE TEMP TABLE staged_rows (" + columns + ")"));
    {
        QV_TRY_ASSIGN(duck::Appender appender, duck::Appender::create(conn_, "", "staged_rows"));
        QV_TRY_STATUS(appender.append_text_rows(rows, object.fields.size()));
        // Closing flushes the appended rows, which the INSERT below would otherwise miss, and
        // reports errors that only show then.
        QV_TRY_STATUS(appender.close());
    }
    // No column names are given, so the values go in by position: the schema's field order must be
    // the one in which `open` created the table.
    QV_TRY_STATUS(conn_.execute("INSERT INTO \"" + object.name + "\" SELECT " + casts + " FROM staged_rows"));
    return conn_.execute("DROP TABLE staged_rows");
}

Status DuckDbOrg::add(const std::string& object_name, const std::vector<nlohmann::json>& records) {
    const OrgObject* object = find_object(object_name);
    if (!object) return make_app_error_owned(codes::kValidation, "no such object: " + object_name);
    std::vector<std::vector<std::string>> rows;
    for (const auto& record : records) {
        std::set<std::string> known;
        std::vector<std::string> row;
        // Builds the row in schema order whatever the record's own order. A missing or null field
        // becomes "", a string goes in without JSON quotes, and other values as their JSON text,
        // such as 12.5 or true.
        for (const auto& field : object->fields) {
            known.insert(field.name);
            auto it = record.find(field.name);
            if (it == record.end() || it->is_null())
                row.emplace_back();
            else
                row.push_back(it->is_string() ? it->get<std::string>() : it->dump());
        }
        // A misspelled field is an error rather than a silent null. Rows are appended only after
        // the whole loop, so one bad record keeps the entire batch out.
        for (const auto& [key, value] : record.items())
            if (!known.count(key))
                return make_app_error_owned(codes::kValidation,
                                            "no such field on " + object_name + ": " + key);
        rows.push_back(std::move(row));
    }
    return append_rows(*object, rows);
}

FakeReply DuckDbOrg::query(const std::string& soql) {
    auto rewritten = rewrite_soql(soql, fake_org_schema(), today_);
    // A query that cannot be rewritten returns before the log is touched, so `statements()` does
    // not show it. One that fails later in DuckDB is logged.
    if (!rewritten.ok()) return error_reply(400, rewritten.error().code, rewritten.error().message);
    const RewrittenQuery& q = rewritten.value();

    // Each query runs on its own connection, outside the lock, so queries sent at once are answered at
    // once, as Salesforce answers them.
    DuckOrgStatement statement{q.sql, q.parameters};
    {
        std::lock_guard lock(mutex_);
        statements_.push_back(statement);
    }
    auto conn = duck::Connection::connect(db_);
    if (!conn.ok()) return error_reply(500, "UNKNOWN_EXCEPTION", conn.error().message);
    auto result = run_duck_statement(conn.value(), statement);
    if (!result.ok()) return error_reply(500, "UNKNOWN_EXCEPTION", result.error().message);
    duck::QueryResult& rows = result.value();
    if (q.count_only) {
        // A count is read from the single cell of the result and sent as totalSize with no
        // records; no row counts as 0.
        const std::string total = std::to_string(rows.row_count() ? rows.int64(0, 0) : 0);
        return FakeReply{
            200, "{\"totalSize\":" + total + ",\"done\":true,\"records\":[]}", "application/json", {}};
    }

    const std::uint64_t count = rows.row_count();
    std::vector<duckdb_type> types;
    for (std::uint64_t c = 0; c < rows.column_count(); ++c)
        types.push_back(rows.column_type(c));
    std::vector<std::string> keys;  // `"Name":` once per column
    for (const auto& name : q.columns)
        keys.push_back(nlohmann::json(name).dump() + ":");
    const std::string type = nlohmann::json(q.object).dump();
    const std::string url_prefix = "/services/data/v62.0/sobjects/" + q.object + "/";

    Cursor cursor;
    cursor.total = count;
    cursor.records.reserve(count);
    for (std::uint64_t r = 0; r < count; ++r) {
        std::string record = "{\"attributes\":{\"type\":";
        if (q.aggregate) {
            record += "\"AggregateResult\"}";
        } else {
            // For plain queries the record's id is read from one column past the named ones: with
            // three columns it is index 3. It serves only the url and is not written as a field.
            const std::string id = rows.text(q.columns.size(), r).value_or("");
            record += type + ",\"url\":" + nlohmann::json(url_prefix + id).dump() + "}";
        }
        for (std::size_t c = 0; c < q.columns.size(); ++c) {
            record += "," + keys[c];
            write_cell(rows, c, r, types[c], record);
        }
        record += "}";
        cursor.records.push_back(std::move(record));
    }
    // Taken only now, so that running the query and writing its records hold up no other request.
    // It stays held through `page`, which needs it.
    std::lock_guard lock(mutex_);
    const std::uint64_t id = next_cursor_++;
    cursors_.emplace(id, std::move(cursor));
    return page(id, 0);
}

// Called with the lock held. The cursor is dropped once its last page is written.
FakeReply DuckDbOrg::page(std::uint64_t cursor_id, std::size_t offset) {
    // Not checked against end(): `query` has just added the cursor, and `next_page` has looked it
    // up under the same lock.
    auto it = cursors_.find(cursor_id);
    Cursor& cursor = it->second;
    // With 4500 records the pages end at 2000, 4000 and 4500, and the last one is done. With none,
    // `end` is 0 and the first page is done with an empty list.
    const std::size_t end = std::min(cursor.records.size(), offset + kPageSize);
    const bool done = end >= cursor.records.size();
    // Like Salesforce, "nextRecordsUrl" comes before "records", so a client can ask for it early.
    std::string body =
        "{\"totalSize\":" + std::to_string(cursor.total) + ",\"done\":" + (done ? "true" : "false");
    if (!done)
        body += ",\"nextRecordsUrl\":\"" + kQueryPath + "/" + kLocatorPrefix + std::to_string(cursor_id) +
                "-" + std::to_string(end) + "\"";
    body += ",\"records\":[";
    for (std::size_t i = offset; i < end; ++i) {
        if (i > offset) body += ",";
        body += cursor.records[i];
    }
    body += "]}";
    // Must come after the records are copied into the body, since `cursor` refers into the erased
    // entry.
    if (done) cursors_.erase(it);
    return FakeReply{200, std::move(body), "application/json", {}};
}

FakeReply DuckDbOrg::next_page(const std::string& locator) {
    auto invalid = [&] { return error_reply(400, "INVALID_QUERY_LOCATOR", "invalid query locator"); };
    const std::string prefix = kLocatorPrefix;
    const auto dash = locator.find('-');
    // The prefix itself has no dash, so once both tests pass the dash lies behind it and the id's
    // range cannot run backwards.
    if (locator.rfind(prefix, 0) != 0 || dash == std::string::npos) return invalid();
    std::uint64_t cursor_id = 0;
    std::size_t offset = 0;
    const char* first = locator.data() + prefix.size();
    const char* middle = locator.data() + dash;
    const char* last = locator.data() + locator.size();
    auto a = std::from_chars(first, middle, cursor_id);
    auto b = std::from_chars(middle + 1, last, offset);
    // Both numbers must fill their part completely: "01gDUCK7x-2000" stops at the x and is
    // refused, as are an empty part and a number too large for its type.
    if (a.ptr != middle || b.ptr != last || a.ec != std::errc() || b.ec != std::errc()) return invalid();
    std::lock_guard lock(mutex_);
    auto it = cursors_.find(cursor_id);
    // A cursor whose last page was sent is gone, so its locators stop working. Until then a page
    // can be asked for again, and the offset need not be a multiple of the page size.
    if (it == cursors_.end() || offset == 0 || offset >= it->second.records.size()) return invalid();
    return page(cursor_id, offset);
}

void DuckDbOrg::serve_on(FakeSalesforceOrg& org) {
    // The handler keeps `this`, so this object must outlive the queries that `org` passes on.
    org.set_query_handler([this](const RecordedRequest& request) {
        const std::string base = kQueryPath;
        if (request.path == base || request.path == base + "/") {
            auto q = request.params.find("q");
            if (q == request.params.end())
                return error_reply(400, "MALFORMED_QUERY", "the query parameter q is missing");
            return query(q->second);
        }
        // Drops the query path and the slash after it, leaving the bare locator. The path without
        // a locator was handled above.
        return next_page(request.path.substr(base.size() + 1));
    });
}

std::vector<DuckOrgStatement> DuckDbOrg::statements() const {
    // The copy is made under the lock, so a test can read it while queries are still being logged.
    std::lock_guard lock(mutex_);
    return statements_;
}

}  // namespace quorvel::testing
