// The folder listing behind browser mode's in-page file chooser (GET /files): one folder's entries,
// folders first, then files, each group by name.
#pragma once

#include "core/app_error.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace quorvel {

// {"path", "parent" (null at "/"), "entries": [{"name", "dir", "size" (files only)}]} of the folder
// `path`, or of `home` when `path` is absent. Fails with "VALIDATION_ERROR" and a sentence fit to show
// for a path that is not absolute, does not exist, is not a folder or cannot be read. An entry whose
// kind cannot be read is listed as a file without a size.
Result<nlohmann::ordered_json> list_folder(const std::optional<std::string>& path, const std::string& home);

}  // namespace quorvel
