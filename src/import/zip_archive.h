// A read-only zip archive over libzip with size-capped reads of its entries.
#pragma once

#include "core/app_error.h"
#include "core/picked_file.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct zip;
struct zip_file;

namespace quorvel {

// Delivers up to `capacity` bytes into `buffer`; 0 at the end.
using ByteSource = std::function<Result<size_t>(char* buffer, size_t capacity)>;

// How tightly an entry may be packed: once it has unpacked `grace_bytes`, it may give at most
// `max_ratio` bytes for each byte it has read from the archive, checked as it unpacks so that a zip
// bomb is stopped near the start of its entry. Documents pack ten to twenty times; bombs, hundreds.
struct UnpackRatioLimit {
    std::uint64_t max_ratio = 0;  // 0: no limit
    std::uint64_t grace_bytes = 0;
};

class ZipArchive {
  public:
    // Only a regular file within `limit` (core/picked_file.h); the archives read here are workbooks.
    static Result<std::unique_ptr<ZipArchive>> open_file(const std::filesystem::path& path,
                                                         const FileLimit& limit = kXlsxFileLimit);
    // Keeps its own copy of the bytes.
    static Result<std::unique_ptr<ZipArchive>> open_memory(std::string bytes);
    ~ZipArchive();
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    // Applies to every entry read from then on.
    void limit_unpack_ratio(const UnpackRatioLimit& limit) { ratio_ = limit; }

    // Entry names compare without case, as the parts of an office document do.
    bool contains(std::string_view name) const;
    // The whole entry, failing when it unpacks to more than `max_bytes`.
    Result<std::string> read_entry(std::string_view name, std::uint64_t max_bytes) const;
    // A stream over the entry, failing once it has unpacked more than `max_bytes` or packs more tightly
    // than the unpack ratio allows. The archive must outlive the stream.
    Result<ByteSource> stream_entry(std::string_view name, std::uint64_t max_bytes) const;

  private:
    ZipArchive() = default;
    std::optional<std::uint64_t> locate(std::string_view name) const;
    zip* archive_ = nullptr;
    std::string bytes_;
    UnpackRatioLimit ratio_;
};

}  // namespace quorvel
