// The three adds.
#include "knowledge/knowledge_add.h"

#include "core/clock.h"
#include "core/runtime.h"
#include "core/user_names.h"
#include "core/white_space.h"
#include "inference/engine.h"
#include "inference/model_downloader.h"
#include "inference/model_registry.h"
#include "knowledge/document_text.h"
#include "knowledge/knowledge_ingest.h"
#include "knowledge/knowledge_scope.h"

namespace quorvel {

namespace {

bool blank(std::string_view text) {
    return trim_unicode_white_space(text).empty();
}

// The embedding model every add needs, downloaded the first time. A download that fails says so in words:
// what is missing, why it is not there, and how to get it.
Status embedding_model_ready(const KnowledgeEnv& env) {
    Status ready = env.ensure_model();
    if (ready.ok()) return ready;
    const std::optional<std::string> why = download_failure_words(ready.error());
    if (!why) return ready;
    std::string size;
    if (const ModelCatalogEntry* entry = find_catalogue_model(kEmbeddingModelId))
        size = " (" + approximate_size_words(entry->approximate_size_bytes) + ")";
    return make_app_error_owned(
        codes::kApi, "Adding source material needs the embedding model" + size +
                         ", which is downloaded the first time a source is added, and " + *why +
                         ". Connect to the internet and add the source again: the download picks up where "
                         "it stopped.");
}

// The ingest and, for a file, its reading before it: one blocking task.
Result<KnowledgeSource> ingest_on_blocking_pool(const DbHandle& db, const KnowledgeEnv& env,
                                                NewKnowledgeSource source,
                                                std::function<Result<std::string>()> text_of) {
    return Runtime::instance().run_blocking<KnowledgeSource>(
        "ingest", codes::kInference,
        [&db, &env, source = std::move(source), text_of]() -> Result<KnowledgeSource> {
            QV_TRY_ASSIGN(std::string text, text_of());
            QV_TRY_ASSIGN(TextEmbedder embed, env.embedder());
            QV_TRY_ASSIGN(IngestedSource ingested,
                          ingest_knowledge_text(env.app, db, embed, source, text, env.now()));
            return stored_source(source, ingested);
        });
}

}  // namespace

Result<KnowledgeSource> add_knowledge_text(const DbHandle& db, const KnowledgeEnv& env, std::string_view name,
                                           std::string_view text, std::string_view scope) {
    QV_TRY_ASSIGN(std::string checked_scope, check_knowledge_scope(scope));
    if (blank(text)) return make_app_error(codes::kValidation, "nothing to add - paste some text first");
    std::string shown(trim_unicode_white_space(name));
    if (shown.empty()) shown = "Pasted note";
    QV_TRY_STATUS(check_user_name("Source name", shown));
    QV_TRY_STATUS(embedding_model_ready(env));
    NewKnowledgeSource source{new_uuid_v4(), std::move(shown), "text", std::nullopt,
                              std::move(checked_scope)};
    return ingest_on_blocking_pool(db, env, std::move(source),
                                   [text = std::string(text)]() -> Result<std::string> { return text; });
}

Result<KnowledgeSource> add_knowledge_url(const DbHandle& db, const KnowledgeEnv& env, std::string_view url,
                                          std::string_view scope) {
    QV_TRY_ASSIGN(std::string checked_scope, check_knowledge_scope(scope));
    QV_TRY_STATUS(embedding_model_ready(env));
    QV_TRY_ASSIGN(FetchedPage page, env.read_page(url));
    NewKnowledgeSource source{new_uuid_v4(), std::move(page.title), "url", std::string(url),
                              std::move(checked_scope)};
    return ingest_on_blocking_pool(db, env, std::move(source),
                                   [text = std::move(page.text)]() -> Result<std::string> { return text; });
}

Result<KnowledgeSource> add_knowledge_file(const DbHandle& db, const KnowledgeEnv& env,
                                           std::string_view file_path, std::string_view scope) {
    QV_TRY_ASSIGN(std::string checked_scope, check_knowledge_scope(scope));
    QV_TRY_STATUS(embedding_model_ready(env));
    NewKnowledgeSource source{new_uuid_v4(), document_display_name(file_path), "file", std::string(file_path),
                              std::move(checked_scope)};
    return ingest_on_blocking_pool(
        db, env, std::move(source), [path = std::string(file_path), pdf = env.pdf]() -> Result<std::string> {
            QV_TRY_ASSIGN(std::string text, read_document_text(path, pdf));
            if (blank(text)) return make_app_error(codes::kValidation, "no readable text found in the file");
            return text;
        });
}

}  // namespace quorvel
