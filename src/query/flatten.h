// Turning Salesforce query records into flat rows: nested parent records become "Owner.Name" style
// columns. The live-sheet pull flattens its records with exactly these rules.
#pragma once

#include "salesforce/records.h"

#include <string>
#include <vector>

namespace quorvel {

// Adds the members of `record` to `out` under `prefix` (empty at the top level): "attributes" members
// are skipped at every level, a nested object adds its own members under "{prefix}.{name}", and every
// other value (null, lists included, copied whole) is set under its flat name.
void flatten_record(const std::string& prefix, const RecordJson& record, RecordJson& out);

// The flat form of one query record; a record that is not an object becomes an empty one.
RecordJson flatten_query_record(const RecordJson& record);

// The columns of flat records: `requested` when it names at least one column (order and repeats kept),
// else every member name of every record once, in ascending byte order.
std::vector<std::string> choose_columns(const std::vector<RecordJson>& flat_records,
                                        const std::vector<std::string>& requested);

// Gives every record a null member for each column it lacks; other members stay.
void fill_missing_columns(std::vector<RecordJson>& flat_records, const std::vector<std::string>& columns);

}  // namespace quorvel
