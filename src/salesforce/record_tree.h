// Query records as generic trees, built from a page that simdjson has parsed.
#pragma once

#include "salesforce/records.h"

#include <simdjson.h>

namespace quorvel {

// The value as nlohmann's parser reads the same text into a record: objects with members in byte order
// (a repeated name keeps its last value), integers that are not negative unsigned.
RecordJson to_record_json(simdjson::dom::element value);

}  // namespace quorvel
