// Turning one source's text into stored knowledge: chunk it, embed every chunk (announcing each on
// "knowledge:progress" {done, total} before it is embedded), and only then take the database lock to store
// the source whole. Blocking work: run it on the blocking pool.
#pragma once

#include "core/app_error.h"
#include "core/db_handle.h"
#include "core/events.h"
#include "knowledge/knowledge_store.h"
#include "knowledge/model_calls.h"

#include <cstdint>
#include <string_view>

namespace quorvel {

struct IngestedSource {
    std::int64_t chunk_count = 0;
    std::int64_t created_at = 0;
};

// Sends one "knowledge:progress" event; the caller ignores its failure.
Status emit_knowledge_progress(const AppHandle& app, std::uint64_t done, std::uint64_t total);

// VALIDATION_ERROR "no content to index" when the text has no words; the first embedding failure as it
// came; DB_ERROR "DB lock poisoned" or a store failure (knowledge_store.h). Nothing is stored on failure.
Result<IngestedSource> ingest_knowledge_text(const AppHandle& app, const DbHandle& db,
                                             const TextEmbedder& embed, const NewKnowledgeSource& source,
                                             std::string_view text, std::int64_t now);

// The source as the commands return it, from what the ingest answered.
KnowledgeSource stored_source(const NewKnowledgeSource& source, const IngestedSource& ingested);

}  // namespace quorvel
