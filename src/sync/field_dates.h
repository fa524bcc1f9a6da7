// The one form of each date, date-time and time of day that the review compares and sends, as
// Salesforce writes them: "2024-01-15", "2024-01-15T10:30:00Z" and "10:30:00.000Z".
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

// A date-time text in any accepted ISO form ("2024-01-15T10:30:00.000+0000", "2024-01-15T11:30+01:00")
// as the UTC form "2024-01-15T10:30:00Z", milliseconds written only when not zero; none for a text of
// another shape, a date that does not exist or a year outside 0 to 9999.
std::optional<std::string> canonical_datetime_text(std::string_view text);
// "H:MM", "HH:MM:SS" or "HH:MM:SS.fff", with "Z" or " AM"/" PM" after it or neither, as the time of day
// Salesforce writes: "HH:MM:SS.fffZ" (a fraction past milliseconds is cut); none for any other text.
std::optional<std::string> canonical_time_text(std::string_view text);

// Whether a text is the canonical form of a date ("2024-01-15", a real day), a date-time
// ("2024-01-15T10:30:00Z" or with milliseconds) or a time of day ("10:30:00.000Z").
bool is_canonical_date(std::string_view text);
bool is_canonical_datetime(std::string_view text);
bool is_canonical_time(std::string_view text);

// Whether a sheet's normalised date-time agrees with another normalised date-time (Salesforce's, or the
// base snapshot's) at the precision the sheet holds. Equal values agree. A sheet value of whole seconds,
// written without a fraction ("2024-03-01T08:30:17Z"), also agrees with a value that has milliseconds
// and shows that second when cut or rounded to the second, as files and spreadsheet programs write it:
// "…T08:30:17.250Z" and "…T08:30:16.500Z" agree with it, "…T08:30:18.250Z" and "…T08:30:16.250Z" do not.
bool datetime_sheet_value_matches(const nlohmann::json& sheet, const nlohmann::json& other);

}  // namespace quorvel
