// A streaming CSV reader: fields separated by the delimiter a first line "sep=;" names (as Excel reads it)
// or else the one the header line uses (a comma, a semicolon or a tab), double-quote quoting with doubled
// quotes, records ending at a line feed, a carriage return or both (a file whose header line ends at a
// lone carriage return, as old Mac programs write, ends records only there: a line feed is then part of
// its cell), empty lines skipped, every record as long as the first (unless the reader lets them differ).
// The text is UTF-8, or UTF-16 (either byte order) behind its byte-order mark, which is read as UTF-8.
// Errors name the record, its line and byte position (bytes of the text as UTF-8).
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

// The longest field and record (line, or lines of one quoted record) a file may hold, in bytes of its
// text as UTF-8. No spreadsheet cell or Salesforce field comes near them; past them the file is refused as
// soon as the reader gets there, before the rest is held in memory.
inline constexpr std::size_t kCsvFieldLimit = std::size_t{32} << 20;
inline constexpr std::size_t kCsvRecordLimit = std::size_t{128} << 20;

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
    // own text; a field or record past its limit above is one ("... is longer than 32 MiB ..."). One leading
    // byte-order mark is skipped; the first call also settles the delimiter (see delimiter()) and fails when
    // the header line does not tell it (two candidates found equally often).
    Result<bool> next_record(std::vector<std::string>& fields);
    // The same, the fields viewing the reader's own copy of the record, valid until the next read.
    Result<bool> next_record_views(std::vector<std::string_view>& fields);

    // From now on records may have any number of fields; otherwise one whose count differs from the
    // first record's is an error.
    void allow_ragged_records() { ragged_ = true; }

    // Position of the record read last.
    std::uint64_t record_index() const { return record_index_; }

    // The field delimiter: the one a "sep=" first line names, else the one of ',', ';' and '\t' that
    // occurs most often outside quotes in the header line (',' when none does). Settled by the first read.
    char delimiter() const { return delimiter_; }

  private:
    enum class Encoding { Utf8, Utf16Le, Utf16Be };

    CsvReader() = default;
    // The next byte, or -1 at the end; IO failures set io_error_.
    int get();
    void unget() { --pos_; }
    // Replaces the buffer's text with the next piece of the input; false at the end.
    bool fill();
    // Appends the next piece of the input's text to buffer_ after len_; false at the end.
    bool append_text();
    // Reads up to `size` bytes of the input as stored; 0 at the end or on failure (io_error_).
    size_t read_input(char* out, size_t size);
    // Appends the UTF-8 of the whole UTF-16 units in raw_ to buffer_, keeping an incomplete unit or pair
    // for the next piece unless `end`. A unit that encodes nothing becomes a byte that is not UTF-8,
    // which the record's check reports.
    void convert_utf16(bool end);
    // Looks at the byte-order mark and the header line, before the first record is read.
    void start();
    // Sets the delimiter from the header line, or header_error_ when the line does not tell it, and
    // whether records end at lone carriage returns.
    void detect_delimiter();
    // Skips a first line "sep=X" and gives X; 0 when the text has no such line.
    char read_separator_line();
    // The input as its errors name it: the file's name in quotes, or "the text".
    std::string source_name() const;
    // Appends bytes up to the next byte `stop` marks (a delimiter of the current field) to record_;
    // that byte stays unread. False at the end of the input.
    bool copy_until(const bool* stop, bool count_lines);

    std::FILE* file_ = nullptr;
    std::filesystem::path path_;
    std::string_view memory_;
    bool from_memory_ = false;
    size_t memory_pos_ = 0;
    std::vector<char> buffer_;  // the text (as UTF-8) of the current piece of the input
    size_t pos_ = 0, len_ = 0;
    bool eof_ = false;
    std::string io_error_;
    Encoding encoding_ = Encoding::Utf8;
    std::vector<char> raw_;  // UTF-16 bytes read, not yet converted
    size_t raw_len_ = 0;
    std::uint64_t input_read_ = 0;  // bytes of the input read so far, as stored
    char delimiter_ = ',';
    bool plain_stops_[256] = {};  // the bytes that end a field outside quotes
    std::string header_error_;
    std::uint64_t offset_ = 0;  // bytes consumed before buffer_[0]
    std::uint64_t line_ = 1;
    std::uint64_t record_index_ = 0;
    std::string record_;              // the current record's fields, one after another
    size_t field_start_ = 0;          // where the field being read starts in record_
    bool overlong_ = false;           // the field or record being read passed its limit
    std::vector<size_t> field_ends_;  // where each field ends in record_
    std::uint64_t records_read_ = 0;
    size_t expected_fields_ = 0;
    bool started_ = false;
    bool ragged_ = false;
    bool cr_only_ = false;
};

}  // namespace quorvel
