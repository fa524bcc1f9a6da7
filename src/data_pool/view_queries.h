// The queries of a related-object view as a pool build runs them: the anchor query page by page, so that
// one too large for a pool is refused from its first page, before the rest of it is downloaded.
#pragma once

#include "core/app_error.h"
#include "salesforce/soql_pages.h"
#include "view/related_view.h"

#include <cstdint>
#include <functional>
#include <string>

namespace quorvel {

// Runs one query page by page (run_soql_pages against the pool's connection).
using SoqlPagesRunner = std::function<Status(const std::string& soql, const SoqlPageSink& sink,
                                             const SoqlTotalCheck& check_total)>;

// A runner for expand_view: the view's anchor query through `pages`, refused with anchor_limit_error
// once its first page's "totalSize" is above `max_anchors`; every other query through `whole`. Without
// `pages`, every query goes through `whole`.
SoqlRunner pool_view_runner(const ViewDefinition& view, std::uint64_t max_anchors, SoqlPagesRunner pages,
                            SoqlRunner whole);

}  // namespace quorvel
