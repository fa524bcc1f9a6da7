// The knowledge tables: `knowledge_sources` (one row per file, page or pasted note, in one scope),
// `knowledge_chunks` (its text in overlapping pieces, ids "{source id}-{ordinal}") and the vec0 table
// `vec_chunks` (each chunk's 768-float unit embedding). A source is stored whole in one transaction and
// removed only by deletion. Every function takes the open connection, so the caller holds the lock.
#pragma once

#include "core/app_error.h"
#include "core/sqlite.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

inline constexpr size_t kEmbeddingDimensions = 768;

struct KnowledgeSource {
    std::string id;
    std::string name;
    std::string kind;  // "file", "url" or "text"
    std::optional<std::string> location;
    std::int64_t chunk_count = 0;
    std::int64_t created_at = 0;
    std::string scope;
};

// A source about to be stored: everything but chunk_count and created_at.
struct NewKnowledgeSource {
    std::string id;
    std::string name;
    std::string kind;
    std::optional<std::string> location;
    std::string scope;
};

struct EmbeddedChunk {
    std::string text;
    std::vector<float> embedding;
};

// {id, name, kind, location, chunk_count, created_at, scope}.
nlohmann::ordered_json knowledge_source_to_json(const KnowledgeSource& source);

// The values as little-endian 32-bit floats, nothing before or after; the length is not checked.
SqlBlob embedding_to_blob(const std::vector<float>& vector);

// Stores the source, its chunks and their vectors in one transaction and returns created_at (now).
// DB_ERROR "failed to begin transaction: {}", "failed to save source: {}", "failed to store chunk: {}"
// (a vector vec0 refuses, such as one not 768 long, included) or "failed to commit: {}", the reason
// given as "the disk is full ({})" when the database's disk has no room left; any failure rolls
// everything back.
Result<std::int64_t> store_knowledge_source(sqlite3* db, const NewKnowledgeSource& source,
                                            const std::vector<EmbeddedChunk>& chunks, std::int64_t now);

// The sources of one checked scope, newest first. DB_ERROR "failed to list sources: {}" when the query
// cannot be prepared, "failed to read sources: {}" when a row cannot be read.
Result<std::vector<KnowledgeSource>> list_knowledge_sources(sqlite3* db, const std::string& scope);

// Removes the vectors, then the chunks, then the row, each statement committing on its own, so a
// repeated delete finishes an interrupted one. NOT_FOUND when no source row has the id (after the
// statements ran, which then changed nothing). DB_ERROR "failed to delete chunks: {}" or "failed to
// delete source: {}".
Status delete_knowledge_source(sqlite3* db, const std::string& source_id);

// The source's name, or nothing when the row is gone or cannot be read.
std::optional<std::string> knowledge_source_name(sqlite3* db, const std::string& source_id);

}  // namespace quorvel
