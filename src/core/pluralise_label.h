// The English plural of an object's API name, used to name sheets and tables after an object.
#pragma once

#include <string>
#include <string_view>

namespace quorvel {

// "Case" → "Cases", "Opportunity" → "Opportunities", a final "y" → "ies" (Territory → Territories),
// a final "s" stays (Address), anything else takes "s" (Invoice__c → Invoice__cs, "" → "s").
std::string pluralise_label(std::string_view api_name);

}  // namespace quorvel
