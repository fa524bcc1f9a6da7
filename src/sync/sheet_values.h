// What a sheet's cell is as a value of its field's type, read as Salesforce will read the value it is
// sent: a date, a date-time, a time of day and a record id are checked before anything goes out, since
// one value the org cannot parse makes it refuse the whole request, the good records in it too.
#pragma once

#include "import/dates.h"

#include <nlohmann/json.hpp>

#include <string_view>

namespace quorvel {

// The time of day of a time-formatted cell's serial number (the fraction of its day, to the nearest
// millisecond, as a spreadsheet stores 9:30 as 0.3958333...), in Salesforce's "09:30:00.000Z"; null for a
// text that is no serial number.
nlohmann::json serial_time_value(std::string_view serial);

// Whether the values of a field of this type are read by read_as_field_type.
bool is_checked_field_type(std::string_view type);

// Reads `value`, normalize_field_value of the sheet's `cell` for a field of `type` (not null), as that
// type. A date is a real "YYYY-MM-DD" day, else the cell's text read as a date in `locale` (as an
// export's typed date columns are read, so a file without its metadata reads the same); a date-time is
// the canonical UTC form, else the cell's text read as a date-time in `locale`; a time is
// "HH:MM:SS.fffZ"; a reference is a text of ASCII letters and digits; an integer is a whole number (a
// fraction would be cut, not sent). `value` then holds what is sent; false when the type cannot read it.
// Values of other types are left alone.
bool read_as_field_type(const nlohmann::json& cell, std::string_view type, DateLocale locale,
                        nlohmann::json& value);

}  // namespace quorvel
