// Excel 97-2003 workbooks for tests, written by Debian's python3-xlwt the way another program writes them.
#pragma once

#include <filesystem>
#include <string>

namespace quorvel::testing {

// Runs `script_body` with `wb` an empty xlwt.Workbook (and sys, datetime, xlwt imported), then saves the
// workbook at `path`. False when the script fails.
bool write_xlwt_book(const std::filesystem::path& path, const std::string& script_body);

}  // namespace quorvel::testing
