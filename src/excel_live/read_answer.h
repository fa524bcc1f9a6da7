// The office's answer to "read" taken from its text straight into compact grids, with no tree of the
// document: a large sheet's answer is read event by event, each cell going to its grid as it comes. The
// grids are the ones `to_grid` makes of the parsed document (live_sheet_from_read): "links" and "rows",
// and "base" only when it is an array; a member named twice counts as its last value. An answer of an
// unusual shape (not an object, a grid member that is not an array of rows, a cell holding an array or
// an object) is parsed whole and converted, so it reads the same either way.
#pragma once

#include "core/app_error.h"
#include "excel_live/compact_grid.h"
#include "excel_live/live_grid.h"

#include <optional>
#include <string_view>

namespace quorvel {

struct ReadAnswer {
    Grid links;
    CompactGrid rows;
    std::optional<CompactGrid> base;
};

// Text that is not JSON gives "VALIDATION_ERROR" and "LibreOffice Calc: {}" with the parser's text, as
// the bridge runner's answer does.
Result<ReadAnswer> read_answer_of_text(std::string_view text);

}  // namespace quorvel
