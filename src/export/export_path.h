// Where an export is written: a full path as given, a bare or relative name inside the user's Documents
// folder (never the server's working directory, which the user neither chose nor sees).
#pragma once

#include "core/app_error.h"

#include <filesystem>
#include <optional>
#include <string>

namespace quorvel {

// The absolute path to write. Fails with "VALIDATION_ERROR" for an empty path, a path that holds a NUL
// character (path_text_fault), a relative one when no Documents folder is known, and a relative one that
// climbs out of the Documents folder ("../x.csv").
Result<std::string> resolve_export_path(const std::string& path,
                                        const std::optional<std::filesystem::path>& documents);

}  // namespace quorvel
