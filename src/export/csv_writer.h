// A small CSV writer: commas, double-quote quoting only where a field needs it, line feeds, UTF-8
// without a byte-order mark, writes through a 256 KiB buffer.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// Appends one field: enclosed in double quotes only when it holds a comma, a double quote, a carriage
// return or a line feed, each double quote inside then written twice.
void append_csv_field(std::string& out, std::string_view field);

// One record with its line feed. A record of no field, or of one empty field, is written as two
// double quotes so that it still reads back as a record.
void append_csv_record(std::string& out, const std::vector<std::string>& fields);

class CsvFileWriter {
  public:
    CsvFileWriter() = default;
    CsvFileWriter(const CsvFileWriter&) = delete;
    CsvFileWriter& operator=(const CsvFileWriter&) = delete;
    ~CsvFileWriter();

    // Creates a new file (an existing one is refused); the system's description of a failure.
    std::optional<std::string> open(const std::filesystem::path& path);
    std::optional<std::string> write_record(const std::vector<std::string>& fields);
    std::optional<std::string> write_bytes(std::string_view bytes);
    // The bytes not yet written, for appending records in place; call flush_if_full() after each.
    std::string& pending() { return buffer_; }
    std::optional<std::string> flush_if_full();
    // Flushes and closes; the system's description of a failure.
    std::optional<std::string> finish();

  private:
    std::optional<std::string> flush_buffer();
    int fd_ = -1;
    std::string buffer_;
    std::uint64_t written_ = 0;
    std::uint64_t writeback_from_ = 0;
};

}  // namespace quorvel
