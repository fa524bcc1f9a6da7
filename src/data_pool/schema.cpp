// Schema reading and the schema text.
#include "data_pool/schema.h"

#include "core/utf8.h"
#include "data_pool/inspection.h"
#include "data_pool/query.h"
#include "data_pool/sql_ident.h"

namespace quorvel {

namespace {

AppError schema_error(const std::string& prefix, const AppError& cause) {
    return make_app_error_owned(codes::kDb, prefix + cause.message);
}

// Every value of the first column as text (NULL as empty).
std::vector<std::string> first_column(duck::QueryResult& result) {
    std::vector<std::string> out;
    for (std::uint64_t r = 0; r < result.row_count(); ++r)
        out.push_back(result.text(0, r).value_or(""));
    return out;
}

std::string shortened_sample(const std::string& sample) {
    size_t pos = 0, characters = 0;
    while (pos < sample.size() && characters < 40) {
        (void)utf8_next(sample, pos);
        ++characters;
    }
    if (pos >= sample.size()) return sample;
    return sample.substr(0, pos) + "\u2026";
}

}  // namespace

std::string qualified_table_name(const SchemaTable& table) {
    if (!table.qualifier) return quote_sql_ident(table.name);
    return *table.qualifier + "." + quote_sql_ident(table.name);
}

Result<std::vector<std::string>> sample_column_values(duck::Connection& conn, const std::string& table_sql,
                                                      const std::string& column, std::string_view sql_type) {
    const std::string quoted = quote_sql_ident(column);
    const std::string where =
        " FROM " + table_sql + " WHERE " + quoted + " IS NOT NULL LIMIT " + std::to_string(kSampleValues);
    // Dates, date-times and times are read as every answer reads them (2024-03-01T08:30:00.250Z), so
    // the samples show what a preview or a query over the column gives, not DuckDB's own cast.
    if (sql_type.starts_with("DATE") || sql_type.starts_with("TIME")) {
        auto result = read_table_as_text(conn, "SELECT DISTINCT " + quoted + where, kSampleValues);
        if (!result.ok()) return schema_error("failed to sample " + column + ": ", result.error());
        std::vector<std::string> samples;
        for (auto& row : result->rows)
            samples.push_back(row.empty() ? std::string() : std::move(row.front()));
        return samples;
    }
    auto result = conn.query("SELECT DISTINCT CAST(" + quoted + " AS VARCHAR)" + where);
    if (!result.ok()) return schema_error("failed to sample " + column + ": ", result.error());
    return first_column(*result);
}

Result<std::vector<SchemaTable>> read_pool_tables(duck::Connection& conn,
                                                  const std::optional<std::string>& alias) {
    auto list =
        conn.prepare(alias ? "SELECT table_name FROM information_schema.tables WHERE table_catalog = ? AND "
                             "table_schema = 'main' AND table_type = 'BASE TABLE' ORDER BY table_name"
                           : "SELECT table_name FROM information_schema.tables WHERE table_schema = 'main' "
                             "AND table_type = 'BASE TABLE' ORDER BY table_name");
    if (!list.ok()) return schema_error("failed to list tables: ", list.error());
    if (alias) {
        if (auto bound = list->bind_text(1, *alias); !bound.ok())
            return schema_error("failed to read tables: ", bound.error());
    }
    auto names = list->execute();
    if (!names.ok()) return schema_error("failed to read tables: ", names.error());

    std::vector<SchemaTable> tables;
    for (const std::string& name : first_column(*names)) {
        SchemaTable table;
        table.name = name;
        table.qualifier = alias;
        auto describe =
            conn.prepare(alias ? "SELECT column_name, data_type FROM information_schema.columns WHERE "
                                 "table_catalog = ? AND table_name = ? ORDER BY ordinal_position"
                               : "SELECT column_name, data_type FROM information_schema.columns WHERE "
                                 "table_name = ? ORDER BY ordinal_position");
        if (!describe.ok()) return schema_error("failed to describe " + name + ": ", describe.error());
        Status bound = alias ? describe->bind_text(1, *alias) : ok_status();
        if (bound.ok()) bound = describe->bind_text(alias ? 2 : 1, name);
        if (!bound.ok()) return schema_error("failed to read columns: ", bound.error());
        auto columns = describe->execute();
        if (!columns.ok()) return schema_error("failed to read columns: ", columns.error());
        for (std::uint64_t r = 0; r < columns->row_count(); ++r)
            table.columns.push_back({columns->text(0, r).value_or(""), columns->text(1, r).value_or(""), {}});

        const std::string table_sql = qualified_table_name(table);
        auto counted = conn.query("SELECT count(*) FROM " + table_sql);
        if (!counted.ok()) return schema_error("failed to count " + name + ": ", counted.error());
        table.row_count = counted->row_count() ? counted->int64(0, 0) : 0;

        for (SchemaColumn& column : table.columns) {
            QV_TRY_ASSIGN(column.samples,
                          sample_column_values(conn, table_sql, column.name, column.sql_type));
        }
        tables.push_back(std::move(table));
    }
    return tables;
}

Result<std::vector<SchemaTable>> list_pool_tables(const std::filesystem::path& path) {
    QV_TRY_ASSIGN(ReadOnlyPool pool, open_pool_read_only(path));
    return read_pool_tables(pool.conn, std::nullopt);
}

std::string describe_pool_schema(const std::vector<SchemaTable>& tables) {
    std::string out;
    for (const SchemaTable& table : tables) {
        out +=
            "- Table " + qualified_table_name(table) + " (" + std::to_string(table.row_count) + " rows):\n";
        for (const SchemaColumn& column : table.columns) {
            out += "    - " + quote_sql_ident(column.name) + " " + column.sql_type;
            if (!column.samples.empty()) {
                out += " (e.g. ";
                for (size_t i = 0; i < column.samples.size(); ++i)
                    out += (i ? ", " : "") + shortened_sample(column.samples[i]);
                out += ")";
            }
            out += "\n";
        }
    }
    return out;
}

}  // namespace quorvel
