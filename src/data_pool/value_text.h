// One DuckDB cell as the text every reader of a pool shows: NULL as empty text, numbers in decimal,
// doubles with every digit they hold, text unchanged, dates as YYYY-MM-DD, date-times as ISO
// 8601 in UTC with milliseconds ("2024-03-01T08:30:00.250Z"), times as HH:MM:SS.sss, and the rarer
// kinds (blobs, lists, intervals...) in a diagnostic form of the kind's name and payload.
#pragma once

#include "core/app_error.h"

#include <duckdb.h>

#include <cstdint>
#include <string>

namespace quorvel {

// The cell at `row` of a vector of a fetched chunk, whose column type is `type`. A cell of a kind with no
// text form fails with DB_ERROR "failed to read cell: {}".
Result<std::string> value_to_text(duckdb_vector vector, duckdb_logical_type type, idx_t row);

// The texts of the day-and-time kinds, for readers that hold the value rather than a vector's cell:
// "HH:MM:SS.sss" of a time of day in microseconds, "YYYY-MM-DD" of a date, and ISO 8601 in UTC with
// milliseconds of microseconds since the epoch; DuckDB's infinite dates and timestamps as "infinity"
// and "-infinity".
std::string time_of_day_text(std::int64_t micros);
std::string date_text(duckdb_date date);
std::string timestamp_text(std::int64_t micros);

// A double with every digit it holds: the shortest text that reads back as the same double, so a number
// the org sent reads as it was sent (37.7897, 1.23456, 37.774929123456789 as 37.77492912345679) and a
// computed one as the double it is (0.1 + 0.2 gives 0.30000000000000004); 100.0 gives 100, plain digits
// from 1e-5 up to 1e21 and the exponent form beyond; "inf", "-inf" and "NaN".
std::string double_to_text(double value);
// A float's shortest text that reads back as the same float.
std::string float_to_text(float value);

}  // namespace quorvel
