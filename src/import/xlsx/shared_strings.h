// The shared strings of an xlsx workbook, streamed from their part: the text of every string item,
// without its phonetic runs, held under the reader's cap.
#pragma once

#include "core/app_error.h"
#include "import/workbook.h"
#include "import/zip_archive.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quorvel::xlsx {

struct SharedStrings {
    std::vector<std::string> strings;
    std::uint64_t held_bytes = 0;  // counted against `SpreadsheetLimits::max_held_bytes`
};

// Appends the strings of `part` to `out`; none when `part` is empty. IO_ERROR when the part is missing
// from the package, malformed, unpacks to more than `max_shared_strings_bytes`, or holds more than
// `max_held_bytes`; `out` then keeps the strings read so far.
Status read_shared_strings(const ZipArchive& zip, const std::string& part, const SpreadsheetLimits& limits,
                           SharedStrings& out);

}  // namespace quorvel::xlsx
