// The queries of a related-object view as a pool build runs them: page by page, so that an anchor query
// too large for a pool is refused from its first page, and children are counted as they arrive.
#pragma once

#include "core/app_error.h"
#include "salesforce/soql_pages.h"
#include "view/related_view.h"

#include <cstdint>
#include <functional>
#include <string>

namespace quorvel {

// A runner for expand_view_pages: every query through `pages`, the view's anchor query refused with
// anchor_limit_error once its first page's "totalSize" is above `max_anchors`. Without `pages`, every
// query goes through `whole` and is handed over as one page.
SoqlPagesRunner pool_view_runner(const ViewDefinition& view, std::uint64_t max_anchors, SoqlPagesRunner pages,
                                 SoqlRunner whole);

}  // namespace quorvel
