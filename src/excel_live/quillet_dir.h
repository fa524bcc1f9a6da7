// The Quillet folder, where every live workbook is saved: "Quorvel" inside the user's Documents folder
// (the one set-up found; none without a home folder).
#pragma once

#include "core/app_error.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

// "VALIDATION_ERROR" / "No home folder" without a Documents folder. Looks at nothing on disk.
Result<std::filesystem::path> quillet_dir_in(const std::optional<std::filesystem::path>& documents);
Result<std::filesystem::path> quillet_dir();  // from DOCUMENTS_DIR

// The folder made with its missing parents; "LibreOffice Calc: {}" with the system text when it cannot be.
Result<std::filesystem::path> ensure_quillet_dir_in(const std::optional<std::filesystem::path>& documents);
Result<std::filesystem::path> ensure_quillet_dir();

// A file name of a live workbook: ends in ".xlsx" in any case and is no lock file ("~$" in front; the
// ".~lock.{name}#" files of Calc do not end in ".xlsx").
bool is_live_workbook_name(const std::string& name);

// The empty workbooks a pull reserved and never wrote (the app ended between the two): files of a live
// workbook's name holding no byte, last changed before `started` (a pull of this process is newer).
// Removes them and answers their names; a folder that cannot be read holds none. Nothing with content is
// ever touched.
std::vector<std::string> sweep_empty_reserved_workbooks(const std::filesystem::path& folder,
                                                        std::filesystem::file_time_type started);

}  // namespace quorvel
