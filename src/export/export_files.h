// Small pieces both export writers share: their I/O errors, the temporary file that becomes the
// export only once it is complete, and how far a column's drop-down reaches.
#pragma once

#include "core/app_error.h"
#include "core/unfinished_files.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>

#include <unistd.h>
#include <xlsxwriter.h>

namespace quorvel {

inline AppError export_io_error(const std::string& prefix, const std::string& message) {
    return make_app_error_owned(codes::kIo, prefix + message);
}

// A temporary file beside the export, removed when it never made it into place.
using ExportTempFile = UnfinishedFile;

// 0-based last row that a column's drop-down covers: the last data row, at least the first one.
inline std::uint32_t last_validation_row(size_t record_count) {
    return static_cast<std::uint32_t>(std::clamp<size_t>(record_count, 1, LXW_ROW_MAX - 1));
}

}  // namespace quorvel
