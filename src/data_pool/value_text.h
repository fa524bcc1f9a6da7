// One DuckDB cell as the text every query answer shows: NULL as empty text, numbers in decimal, doubles
// with at most two decimals, text unchanged, and the rarer kinds (dates, timestamps, blobs, lists...) in
// a diagnostic form of the kind's name and raw payload.
#pragma once

#include "core/app_error.h"

#include <duckdb.h>

#include <string>

namespace quorvel {

// The cell at `row` of a vector of a fetched chunk, whose column type is `type`. A cell of a kind with no
// text form fails with DB_ERROR "failed to read cell: {}".
Result<std::string> value_to_text(duckdb_vector vector, duckdb_logical_type type, idx_t row);

// A double as the answers show it: two decimals, then trailing zeros and a trailing point dropped
// (0.127 gives 0.13, 100.0 gives 100, -0.004 gives -0); "inf", "-inf" and "NaN".
std::string double_to_text(double value);

}  // namespace quorvel
