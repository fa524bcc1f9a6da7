// The ingest of one source.
#include "knowledge/knowledge_ingest.h"

#include "knowledge/chunker.h"

namespace quorvel {

Status emit_knowledge_progress(const AppHandle& app, std::uint64_t done, std::uint64_t total) {
    nlohmann::ordered_json payload;
    payload["done"] = done;
    payload["total"] = total;
    return emit_json_event(app, "knowledge:progress", payload);
}

Result<IngestedSource> ingest_knowledge_text(const AppHandle& app, const DbHandle& db,
                                             const TextEmbedder& embed, const NewKnowledgeSource& source,
                                             std::string_view text, std::int64_t now) {
    std::vector<std::string> pieces = chunk_words(text);
    if (pieces.empty()) return make_app_error(codes::kValidation, "no content to index");
    std::vector<EmbeddedChunk> chunks;
    chunks.reserve(pieces.size());
    for (size_t i = 0; i < pieces.size(); ++i) {
        (void)emit_knowledge_progress(app, i + 1, pieces.size());
        QV_TRY_ASSIGN(auto vector, embed(pieces[i]));
        chunks.push_back({std::move(pieces[i]), std::move(vector)});
    }
    QV_TRY_ASSIGN(DbGuard guard, lock_db(db));
    QV_TRY_ASSIGN(std::int64_t created_at, store_knowledge_source(guard, source, chunks, now));
    return IngestedSource{static_cast<std::int64_t>(chunks.size()), created_at};
}

KnowledgeSource stored_source(const NewKnowledgeSource& source, const IngestedSource& ingested) {
    return {source.id,           source.name, source.kind, source.location, ingested.chunk_count,
            ingested.created_at, source.scope};
}

}  // namespace quorvel
