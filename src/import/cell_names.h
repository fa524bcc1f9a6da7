// How spreadsheets name columns and cells.
#pragma once

#include <cstdint>
#include <string>

namespace quorvel {

// Column letters of a 0-based column: 0 → "A", 25 → "Z", 26 → "AA", 701 → "ZZ", 702 → "AAA".
std::string column_letters(std::uint64_t index);
// The "A1" style reference of a 0-based (row, column), as errors name cells.
std::string cell_reference(std::uint32_t row, std::uint32_t column);

}  // namespace quorvel
