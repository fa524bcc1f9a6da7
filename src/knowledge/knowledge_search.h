// The chunks of one scope nearest to a query vector. vec0 answers nearest neighbours over both scopes,
// the join keeps the asked scope, and the candidate count widens by fours until k hits are found or
// every chunk was a candidate. vec0 answers at most 4,096 neighbours, so a scope still short of k at that
// count is answered by an exact scan of its own chunks instead.
#pragma once

#include "core/app_error.h"
#include "core/db_handle.h"
#include "core/sqlite.h"
#include "knowledge/model_calls.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// The most neighbours one vec0 query may ask for.
inline constexpr std::uint64_t kMaxVectorNeighbours = 4096;

struct KnowledgeHit {
    std::string chunk_id;
    float distance = 0;  // L2 between the chunk's embedding and the query's
    std::string source_id;
    std::string text;
};

// At most k hits of the scope, nearest first, for an already embedded query; the caller holds the lock.
// DB_ERROR "retrieval failed: {}". An empty knowledge base answers nothing without a vector query.
Result<std::vector<KnowledgeHit>> search_knowledge_chunks(sqlite3* db, const std::vector<float>& query,
                                                          std::uint64_t k, const std::string& scope);

// Embeds the query first, then takes the database lock for the search only, so the slow model call
// never holds up other users of the database. The embedder's failure passes unchanged.
Result<std::vector<KnowledgeHit>> search_knowledge(const DbHandle& db, const TextEmbedder& embed,
                                                   std::string_view query, std::uint64_t k,
                                                   const std::string& scope);

}  // namespace quorvel
