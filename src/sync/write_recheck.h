// The check an update makes just before it is sent: the records' pushed fields are read again, and a row
// whose record Salesforce now holds other values in them than the review saw (a colleague's change since)
// is held back, so that the change is not overwritten without the user seeing it.
#pragma once

#include "core/app_error.h"
#include "salesforce/records.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

// The code of a row held back because its record changed in Salesforce since the review.
inline constexpr const char* kChangedSinceReviewCode = "CHANGED_IN_SALESFORCE";

// One update about to be sent: its record and, per field it sends, the value the review saw in
// Salesforce.
struct ReviewedUpdate {
    std::string id;
    RecordJson reviewed;  // field -> Salesforce's value at the review
};

// Per update, in order: why it is held back ("changed in Salesforce since you reviewed it ..."), or none
// to send it. Only a record read back with another value in a field it sends is held back; a record
// the org does not return is sent (the org tells what became of it), and when the org cannot be asked
// or the object described, every update is sent as reviewed and the reason is returned as the error.
using SoqlAsker = std::function<Result<SoqlResult>(const std::string& soql)>;
using Describer = std::function<Result<DescribeResponse>(const std::string& object_name)>;
Result<std::vector<std::optional<std::string>>> changed_since_review(
    const SoqlAsker& soql, const Describer& describe, const std::string& object_name,
    const std::vector<ReviewedUpdate>& updates);

}  // namespace quorvel
