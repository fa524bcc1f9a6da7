// The export text of numbers appended to a buffer without allocating: for a double exactly the text
// json_record::number_text gives it, for integers their decimal digits.
#pragma once

#include <cstdint>
#include <string>

namespace quorvel {

void append_number_text(std::string& out, double value);
void append_integer_text(std::string& out, std::int64_t value);
void append_integer_text(std::string& out, std::uint64_t value);

}  // namespace quorvel
