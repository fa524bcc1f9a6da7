// Files a user picks (a document for the knowledge base, a CSV or workbook for a pool or an import, a
// saved-query file): opened only when they are regular files, so a FIFO, a device, a socket or a folder
// never blocks a read or feeds it without end, and read no further than a limit suited to their kind.
#pragma once

#include "core/unique_fd.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace quorvel {

// The largest file a reader takes, and the kind the refusal names.
struct FileLimit {
    std::uint64_t bytes;
    const char* kind;
};

inline constexpr std::uint64_t kMiB = 1024 * 1024;
inline constexpr FileLimit kTextFileLimit{64 * kMiB, "text files"};
inline constexpr FileLimit kPdfFileLimit{256 * kMiB, "PDF files"};
inline constexpr FileLimit kDocxFileLimit{128 * kMiB, "DOCX files"};
inline constexpr FileLimit kCsvFileLimit{4096 * kMiB, "CSV files"};
inline constexpr FileLimit kXlsxFileLimit{1024 * kMiB, "XLSX workbooks"};
inline constexpr FileLimit kXlsFileLimit{512 * kMiB, "XLS workbooks"};
inline constexpr FileLimit kQueryFileLimit{16 * kMiB, "saved-query files"};
inline constexpr FileLimit kMetadataFileLimit{16 * kMiB, "metadata files"};

// "\"{path}\" is larger than the {n} MiB limit for {kind}".
std::string file_limit_text(const std::filesystem::path& path, const FileLimit& limit);

// An open regular file (blocking reads from here on) and its size when it was opened.
struct PickedFile {
    UniqueFd fd;
    std::uint64_t size = 0;
    std::optional<std::string> error;  // the description of the refusal; fd is then closed
};

// Opens `path` (links followed) for reading without waiting on it. Refuses, naming the file, anything
// but a regular file ("\"{path}\" is not a regular file (it is a FIFO)", "... a device", "... a
// socket", "... a folder") and a file already past the limit; else the system's description of the
// failure.
PickedFile open_picked_file(const std::filesystem::path& path, const FileLimit& limit);

// Checks `path` as open_picked_file does, for a library that opens the file by its name; the
// description of the refusal, or nothing.
std::optional<std::string> check_picked_file(const std::filesystem::path& path, const FileLimit& limit);

// The whole content of a picked file; the read stops with file_limit_text as soon as it passes the
// limit (a file that grows while it is read).
struct PickedBytes {
    std::string bytes;
    std::optional<std::string> error;
};
PickedBytes read_picked_file(const std::filesystem::path& path, const FileLimit& limit);

}  // namespace quorvel
