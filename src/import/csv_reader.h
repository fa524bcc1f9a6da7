// A streaming CSV reader: commas, double-quote quoting with doubled quotes, records ending at a line
// feed, a carriage return or both, empty lines skipped, every record as long as the first (unless the
// reader lets them differ), UTF-8 text. Errors name the record, its line and byte position.
#pragma once

#include "core/app_error.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

class CsvReader {
  public:
    // Fails with the system's message ("No such file or directory (os error 2)"), or with the refusal of
    // a file that is not a regular one or is larger than the limit for CSV files (core/picked_file.h).
    static Result<std::unique_ptr<CsvReader>> open(const std::filesystem::path& path);
    // Reads from memory (the bytes must outlive the reader).
    static std::unique_ptr<CsvReader> from_memory(std::string_view bytes);
    ~CsvReader();
    CsvReader(const CsvReader&) = delete;
    CsvReader& operator=(const CsvReader&) = delete;

    // The next record into `fields`; false at the end of the input. The error's message is the reader's
    // own text. One leading UTF-8 byte-order mark is skipped.
    Result<bool> next_record(std::vector<std::string>& fields);
    // The same, the fields viewing the reader's own copy of the record, valid until the next read.
    Result<bool> next_record_views(std::vector<std::string_view>& fields);

    // From now on records may have any number of fields; otherwise one whose count differs from the
    // first record's is an error.
    void allow_ragged_records() { ragged_ = true; }

    // Position of the record read last.
    std::uint64_t record_index() const { return record_index_; }

  private:
    CsvReader() = default;
    // The next byte, or -1 at the end; IO failures set io_error_.
    int get();
    void unget() { --pos_; }
    bool fill();
    // Appends bytes up to the next byte `stop` marks (a delimiter of the current field) to record_;
    // that byte stays unread. False at the end of the input.
    bool copy_until(const bool* stop, bool count_lines);

    std::FILE* file_ = nullptr;
    std::filesystem::path path_;
    std::string_view memory_;
    bool from_memory_ = false;
    std::vector<char> buffer_;
    size_t pos_ = 0, len_ = 0;
    bool eof_ = false;
    std::string io_error_;
    std::uint64_t offset_ = 0;  // bytes consumed before buffer_[0]
    std::uint64_t line_ = 1;
    std::uint64_t record_index_ = 0;
    std::string record_;              // the current record's fields, one after another
    std::vector<size_t> field_ends_;  // where each field ends in record_
    std::uint64_t records_read_ = 0;
    size_t expected_fields_ = 0;
    bool started_ = false;
    bool ragged_ = false;
};

}  // namespace quorvel
