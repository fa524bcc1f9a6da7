// Nearest-chunk search over vec0, with widening and the exact scan past vec0's limit.
#include "knowledge/knowledge_search.h"

#include "knowledge/knowledge_store.h"

#include <algorithm>
#include <limits>

namespace quorvel {

namespace {

constexpr const char* kNearestSql =
    "WITH nn AS ( SELECT chunk_id, distance FROM vec_chunks WHERE embedding MATCH ?1 AND k = ?2 ) "
    "SELECT nn.chunk_id, nn.distance, c.source_id, c.text FROM nn JOIN knowledge_chunks c ON c.id = "
    "nn.chunk_id JOIN knowledge_sources s ON s.id = c.source_id WHERE s.scope = ?3 ORDER BY nn.distance";

// Every chunk of the scope measured; used only when vec0's own limit cannot reach k hits.
constexpr const char* kExactScanSql =
    "SELECT c.id, vec_distance_l2(v.embedding, ?1) AS distance, c.source_id, c.text FROM knowledge_chunks c "
    "JOIN knowledge_sources s ON s.id = c.source_id JOIN vec_chunks v ON v.chunk_id = c.id "
    "WHERE s.scope = ?2 ORDER BY distance LIMIT ?3";

AppError retrieval_failed(const AppError& error) {
    return make_app_error_owned(codes::kDb, "retrieval failed: " + error.message);
}

std::uint64_t times_four(std::uint64_t n) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    return n > kMax / 4 ? kMax : n * 4;
}

std::int64_t as_sql_count(std::uint64_t n) {
    return static_cast<std::int64_t>(std::min<std::uint64_t>(n, std::numeric_limits<std::int64_t>::max()));
}

Result<KnowledgeHit> read_chunk_hit(const Statement& row) {
    KnowledgeHit hit;
    hit.chunk_id = row.column_text(0);
    hit.distance = static_cast<float>(row.column_double(1));
    hit.source_id = row.column_text(2);
    hit.text = row.column_text(3);
    return hit;
}

Result<std::vector<KnowledgeHit>> collect_hits(Statement& stmt, const std::vector<SqlValue>& params) {
    QV_TRY_STATUS(stmt.bind_all(params));
    std::vector<KnowledgeHit> hits;
    for (;;) {
        auto has_row = stmt.step();
        if (!has_row.ok()) return std::move(has_row).error();
        if (!*has_row) break;
        QV_TRY_ASSIGN(KnowledgeHit hit, read_chunk_hit(stmt));
        hits.push_back(std::move(hit));
    }
    QV_TRY_STATUS(stmt.reset());
    return hits;
}

Result<std::vector<KnowledgeHit>> search_unwrapped(sqlite3* db, const SqlBlob& query, std::uint64_t k,
                                                   const std::string& scope) {
    std::int64_t total = 0;
    QV_TRY_STATUS(db_query(db, "SELECT COUNT(*) FROM knowledge_chunks", {},
                           [&](Statement& row) { total = row.column_int64(0); }));
    if (total <= 0 || k == 0) return std::vector<KnowledgeHit>{};
    const auto all = static_cast<std::uint64_t>(total);

    QV_TRY_ASSIGN(Statement nearest, Statement::prepare(db, kNearestSql));
    std::uint64_t want = times_four(k);
    for (;;) {
        const std::uint64_t candidates = std::min({all, want, kMaxVectorNeighbours});
        QV_TRY_ASSIGN(auto hits,
                      collect_hits(nearest, {query, static_cast<std::int64_t>(candidates), scope}));
        if (hits.size() >= k || candidates >= all) {
            if (hits.size() > k) hits.resize(k);
            return hits;
        }
        if (candidates == kMaxVectorNeighbours) break;
        want = times_four(want);
    }
    QV_TRY_ASSIGN(Statement scan, Statement::prepare(db, kExactScanSql));
    return collect_hits(scan, {query, scope, as_sql_count(k)});
}

}  // namespace

Result<std::vector<KnowledgeHit>> search_knowledge_chunks(sqlite3* db, const std::vector<float>& query,
                                                          std::uint64_t k, const std::string& scope) {
    auto hits = search_unwrapped(db, embedding_to_blob(query), k, scope);
    if (!hits.ok()) return retrieval_failed(hits.error());
    return hits;
}

Result<std::vector<KnowledgeHit>> search_knowledge(const DbHandle& db, const TextEmbedder& embed,
                                                   std::string_view query, std::uint64_t k,
                                                   const std::string& scope) {
    QV_TRY_ASSIGN(auto vector, embed(query));
    QV_TRY_ASSIGN(DbGuard guard, lock_db(db));
    return search_knowledge_chunks(guard, vector, k, scope);
}

}  // namespace quorvel
