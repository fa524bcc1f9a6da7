// Placeholder until the fetcher lands: every address fails cleanly.
#include "web/page_fetcher.h"

namespace quorvel {

Result<FetchedPage> fetch_page_text(std::string_view, AddressOrigin) {
    return make_app_error(codes::kApi, "fetching web pages is not available in this build");
}

}  // namespace quorvel
