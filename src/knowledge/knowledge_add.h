// Adding a source: pasted text, a file (PDF, DOCX, text, Markdown) or a web page the user typed, in one
// scope. Each checks its arguments, makes the embedding model ready, gets the text and runs the ingest on
// the blocking pool; a failure at any step stores nothing.
#pragma once

#include "core/app_error.h"
#include "core/db_handle.h"
#include "core/events.h"
#include "knowledge/document_text.h"
#include "knowledge/knowledge_store.h"
#include "knowledge/model_calls.h"
#include "web/page_fetcher.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace quorvel {

using PageReader = std::function<Result<FetchedPage>(std::string_view address)>;

// What the adds reach beyond the database; the application's come from default_knowledge_env.
struct KnowledgeEnv {
    AppHandle app;                                   // where "knowledge:progress" goes
    std::function<Status()> ensure_model;            // the embedding model on disk and loaded
    std::function<Result<TextEmbedder>()> embedder;  // the shared engine's embedder
    PageReader read_page;                            // the page fetcher, for addresses the user typed
    std::function<std::int64_t()> now;
    PdfReadSettings pdf;  // the PDF reader's time limit and program
};

// VALIDATION_ERROR "nothing to add - paste some text first" for blank text (before the model is made
// ready); the name trimmed, "Pasted note" when nothing is left.
Result<KnowledgeSource> add_knowledge_text(const DbHandle& db, const KnowledgeEnv& env, std::string_view name,
                                           std::string_view text, std::string_view scope);

// The page's title as name and the address as passed as location; the fetcher's failures pass unchanged.
Result<KnowledgeSource> add_knowledge_url(const DbHandle& db, const KnowledgeEnv& env, std::string_view url,
                                          std::string_view scope);

// The reader's failures (document_text.h), then VALIDATION_ERROR "no readable text found in the file".
Result<KnowledgeSource> add_knowledge_file(const DbHandle& db, const KnowledgeEnv& env,
                                           std::string_view file_path, std::string_view scope);

}  // namespace quorvel
