// A zip archive written front to back to a new file: whole entries deflated at zlib's default level,
// and one streamed entry at a time deflated at the fastest level as its bytes arrive, in pieces on a few
// threads, so that a large sheet is neither held whole nor written twice.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

class ZipWriter {
  public:
    ZipWriter() = default;
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;
    ~ZipWriter();

    // Creates a new file (an existing one is refused); the system's description of a failure.
    std::optional<std::string> open(const std::filesystem::path& path);
    std::optional<std::string> add(std::string_view name, std::string_view bytes);

    // A streamed entry: begin, any number of writes, end.
    std::optional<std::string> begin(std::string_view name);
    std::optional<std::string> write(std::string_view bytes);
    std::optional<std::string> end();

    // Writes the central directory and closes the file.
    std::optional<std::string> finish();

  private:
    struct Entry {
        std::string name;
        std::uint32_t crc = 0;
        std::uint64_t compressed = 0, size = 0, offset = 0;
    };
    // A run of the entry's bytes deflated on its own; the buffers go back to the pool once written.
    struct Piece {
        std::string input, output;
        std::uint32_t crc = 0;
        bool ok = false;
    };
    static Piece deflate_piece(Piece piece, int level, bool last);
    std::optional<std::string> put(const void* data, std::size_t size);
    std::optional<std::string> start_entry(std::string_view name);
    std::optional<std::string> write_piece(Piece piece);
    std::optional<std::string> send_pending(bool last);
    std::optional<std::string> close_entry();

    int fd_ = -1;
    std::uint64_t at_ = 0;
    std::vector<Entry> entries_;
    bool streaming_ = false;
    std::string pending_;
    std::deque<std::future<Piece>> in_flight_;
    std::vector<std::string> spare_;
};

}  // namespace quorvel
