// Statements on the knowledge tables.
#include "knowledge/knowledge_store.h"

#include "core/os_error.h"
#include "core/sql_rows.h"
#include "core/sql_transaction.h"

#include <cstring>

namespace quorvel {

namespace {

const sql_rows::Columns<KnowledgeSource>& columns() {
    using S = KnowledgeSource;
    static const sql_rows::Columns<S> table{
        sql_rows::column("id", &S::id),
        sql_rows::column("name", &S::name),
        sql_rows::column("kind", &S::kind),
        sql_rows::column("location", &S::location),
        sql_rows::column("chunk_count", &S::chunk_count),
        sql_rows::column("created_at", &S::created_at),
        sql_rows::column("scope", &S::scope),
    };
    return table;
}

AppError with_context(const char* context, const AppError& error) {
    return make_app_error_owned(codes::kDb, context + error.message);
}

// A write that failed for want of room. vec0 reports its failed writes as its own ("Internal sqlite-vec
// error: Could not insert a new vector chunk") without SQLite's code, so the disk itself is asked.
AppError write_failure(sqlite3* db, const char* context, const AppError& error) {
    const char* file = sqlite3_db_filename(db, "main");
    if (file && *file && disk_full_at(file))
        return make_app_error_owned(codes::kDb, context + ("the disk is full (" + error.message + ")"));
    return with_context(context, error);
}

// One prepared statement run once per row: bind, step to the end, reset.
Status run_row(Statement& stmt, const std::vector<SqlValue>& values) {
    QV_TRY_STATUS(stmt.bind_all(values));
    auto stepped = stmt.step();
    Status reset = stmt.reset();
    if (!stepped.ok()) return std::move(stepped).error();
    return reset;
}

}  // namespace

nlohmann::ordered_json knowledge_source_to_json(const KnowledgeSource& source) {
    return columns().write_json(source);
}

SqlBlob embedding_to_blob(const std::vector<float>& vector) {
    SqlBlob blob(vector.size() * sizeof(float));
    for (size_t i = 0; i < vector.size(); ++i) {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &vector[i], sizeof bits);
        for (int b = 0; b < 4; ++b)
            blob[i * 4 + b] = static_cast<unsigned char>(bits >> (8 * b));
    }
    return blob;
}

Result<std::int64_t> store_knowledge_source(sqlite3* db, const NewKnowledgeSource& source,
                                            const std::vector<EmbeddedChunk>& chunks, std::int64_t now) {
    auto tx = DeferredTransaction::begin(db);
    if (!tx.ok()) return with_context("failed to begin transaction: ", tx.error());
    auto saved =
        db_execute(db,
                   "INSERT INTO knowledge_sources (id, name, kind, location, chunk_count, created_at, "
                   "scope) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                   {source.id, source.name, source.kind, sql_text_or_null(source.location),
                    static_cast<std::int64_t>(chunks.size()), now, source.scope});
    if (!saved.ok()) return write_failure(db, "failed to save source: ", saved.error());

    auto chunk_insert = Statement::prepare(
        db, "INSERT INTO knowledge_chunks (id, source_id, ordinal, text) VALUES (?1, ?2, ?3, ?4)");
    if (!chunk_insert.ok()) return with_context("failed to store chunk: ", chunk_insert.error());
    auto vector_insert =
        Statement::prepare(db, "INSERT INTO vec_chunks (chunk_id, embedding) VALUES (?1, ?2)");
    if (!vector_insert.ok()) return with_context("failed to store chunk: ", vector_insert.error());
    for (size_t i = 0; i < chunks.size(); ++i) {
        const std::string chunk_id = source.id + "-" + std::to_string(i);
        Status stored =
            run_row(*chunk_insert, {chunk_id, source.id, static_cast<std::int64_t>(i), chunks[i].text});
        if (stored.ok()) stored = run_row(*vector_insert, {chunk_id, embedding_to_blob(chunks[i].embedding)});
        if (!stored.ok()) return write_failure(db, "failed to store chunk: ", stored.error());
    }
    Status committed = tx->commit();
    if (!committed.ok()) return write_failure(db, "failed to commit: ", committed.error());
    return now;
}

Result<std::vector<KnowledgeSource>> list_knowledge_sources(sqlite3* db, const std::string& scope) {
    auto stmt =
        Statement::prepare(db, "SELECT " + columns().select_list() +
                                   " FROM knowledge_sources WHERE scope = ?1 ORDER BY created_at DESC");
    if (!stmt.ok()) return with_context("failed to list sources: ", stmt.error());
    std::vector<KnowledgeSource> out;
    Status bound = stmt->bind(1, scope);
    if (!bound.ok()) return with_context("failed to read sources: ", bound.error());
    for (;;) {
        auto has_row = stmt->step();
        if (!has_row.ok()) return with_context("failed to read sources: ", has_row.error());
        if (!*has_row) return out;
        auto row = columns().read(*stmt);
        if (!row.ok()) return with_context("failed to read sources: ", row.error());
        out.push_back(std::move(row).value());
    }
}

Status delete_knowledge_source(sqlite3* db, const std::string& source_id) {
    auto vectors = db_execute(
        db, "DELETE FROM vec_chunks WHERE chunk_id IN (SELECT id FROM knowledge_chunks WHERE source_id = ?1)",
        {source_id});
    if (!vectors.ok()) return with_context("failed to delete chunks: ", vectors.error());
    auto chunks = db_execute(db, "DELETE FROM knowledge_chunks WHERE source_id = ?1", {source_id});
    if (!chunks.ok()) return with_context("failed to delete chunks: ", chunks.error());
    auto row = db_execute(db, "DELETE FROM knowledge_sources WHERE id = ?1", {source_id});
    if (!row.ok()) return with_context("failed to delete source: ", row.error());
    if (*row == 0)
        return make_app_error_owned(codes::kNotFound,
                                    "Source '" + source_id + "' was not found: it may have been deleted.");
    return ok_status();
}

std::optional<std::string> knowledge_source_name(sqlite3* db, const std::string& source_id) {
    std::optional<std::string> name;
    Status read =
        db_query(db, "SELECT name FROM knowledge_sources WHERE id = ?1", {source_id}, [&](Statement& row) {
            auto text = sql_rows::text(row, 0);
            if (text.ok()) name = std::move(text).value();
            return false;
        });
    if (!read.ok()) return std::nullopt;
    return name;
}

}  // namespace quorvel
