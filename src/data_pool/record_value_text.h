// The cell text of one Salesforce record value, as every pool build from records writes it.
#pragma once

#include "salesforce/records.h"

#include <string>

namespace quorvel {

// null gives "", booleans "true"/"false", a number its JSON text (an integer as written, any other number
// in its shortest round-trip form, so 1500.0 stays "1500.0"), a string itself, an array its compact JSON,
// and an object its string member "Name" (a related record shows its name), else its compact JSON.
std::string record_value_to_text(const RecordJson& value);

}  // namespace quorvel
