// Reading one public web page as a title and readable text: robots.txt first, then one guarded fetch.
// Knowledge sources added from an address and the enrichment crawl both read pages only through here.
#pragma once

#include "core/app_error.h"

#include <string>
#include <string_view>

namespace quorvel {

struct FetchedPage {
    std::string title;
    std::string text;
};

// Where the address came from decides which networks it may reach: an address the user typed into a
// knowledge add may name an intranet host (private ranges), one taken from a Salesforce record may not.
enum class AddressOrigin { typed_by_user, from_record };

// Fails with VALIDATION_ERROR or API_ERROR and a message for the user naming the site.
Result<FetchedPage> fetch_page_text(std::string_view address, AddressOrigin origin);

}  // namespace quorvel
