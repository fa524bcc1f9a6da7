// Byte-level CSV parsing with line and byte bookkeeping for error messages.
#include "import/csv_reader.h"

#include "core/os_error.h"
#include "core/utf8.h"

#include <cerrno>
#include <cstring>

namespace quorvel {
namespace {

constexpr size_t kChunk = 64 * 1024;

// Byte index of the first invalid sequence, or npos.
size_t first_invalid_utf8(std::string_view text) {
    size_t pos = 0;
    while (pos < text.size()) {
        size_t start = pos;
        unsigned char c = static_cast<unsigned char>(text[pos]);
        if (c < 0x80) {
            ++pos;
            continue;
        }
        char32_t cp = utf8_next(text, pos);
        if (cp == 0xFFFD && text.substr(start, 3) != "\xEF\xBF\xBD") return start;
    }
    return std::string_view::npos;
}

}  // namespace

Result<std::unique_ptr<CsvReader>> CsvReader::open(const std::filesystem::path& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return make_app_error(codes::kIo, os_error_text(errno));
    std::unique_ptr<CsvReader> reader(new CsvReader());
    reader->file_ = file;
    reader->buffer_.resize(kChunk);
    return reader;
}

std::unique_ptr<CsvReader> CsvReader::from_memory(std::string_view bytes) {
    std::unique_ptr<CsvReader> reader(new CsvReader());
    reader->from_memory_ = true;
    reader->memory_ = bytes;
    return reader;
}

CsvReader::~CsvReader() {
    if (file_) std::fclose(file_);
}

bool CsvReader::fill() {
    if (eof_) return false;
    if (from_memory_) {
        // The whole input is one chunk.
        if (len_ != 0) {
            eof_ = true;
            return false;
        }
        buffer_.assign(memory_.begin(), memory_.end());
        len_ = buffer_.size();
        pos_ = 0;
        if (len_ == 0) eof_ = true;
        return len_ != 0;
    }
    offset_ += len_;
    pos_ = 0;
    len_ = std::fread(buffer_.data(), 1, buffer_.size(), file_);
    if (len_ == 0) {
        if (std::ferror(file_)) io_error_ = os_error_text(errno ? errno : EIO);
        eof_ = true;
        return false;
    }
    return true;
}

int CsvReader::get() {
    if (pos_ >= len_ && !fill()) return -1;
    return static_cast<unsigned char>(buffer_[pos_++]);
}

Result<bool> CsvReader::next_record(std::vector<std::string>& fields) {
    fields.clear();
    if (!started_) {
        started_ = true;
        // A spreadsheet program's "CSV UTF-8" starts with a byte-order mark, which is no part of the header.
        if (len_ == 0) fill();
        if (len_ >= 3 && std::string_view(buffer_.data(), 3) == "\xEF\xBB\xBF") pos_ = 3;
    }

    // Skip empty lines.
    int c = get();
    while (c == '\n' || c == '\r') {
        if (c == '\n') {
            ++line_;
        } else {
            int n = get();
            if (n != '\n' && n >= 0) unget();
            ++line_;
        }
        c = get();
    }
    if (c < 0) {
        if (!io_error_.empty()) return make_app_error(codes::kIo, io_error_);
        return false;
    }

    std::uint64_t record_byte = offset_ + pos_ - 1;
    std::uint64_t record_line = line_;
    std::string field;
    bool in_quotes = false;
    bool at_field_start = true;
    bool end = false;
    while (!end) {
        if (c < 0) {
            if (!io_error_.empty()) return make_app_error(codes::kIo, io_error_);
            fields.push_back(std::move(field));
            break;
        }
        char ch = static_cast<char>(c);
        if (in_quotes) {
            if (ch == '"') {
                int n = get();
                if (n == '"') {
                    field += '"';
                } else {
                    in_quotes = false;
                    if (n >= 0) unget();
                }
            } else {
                if (ch == '\n') ++line_;
                field += ch;
            }
        } else if (at_field_start && ch == '"') {
            in_quotes = true;
            at_field_start = false;
        } else if (ch == ',') {
            fields.push_back(std::move(field));
            field.clear();
            at_field_start = true;
        } else if (ch == '\n' || ch == '\r') {
            if (ch == '\r') {
                int n = get();
                if (n != '\n' && n >= 0) unget();
            }
            ++line_;
            fields.push_back(std::move(field));
            end = true;
            continue;
        } else {
            field += ch;
            at_field_start = false;
        }
        c = get();
    }

    record_index_ = records_read_++;
    for (size_t i = 0; i < fields.size(); ++i) {
        size_t bad = first_invalid_utf8(fields[i]);
        if (bad != std::string_view::npos) {
            return make_app_error(codes::kIo,
                                  "CSV parse error: record " + std::to_string(record_index_) + " (line " +
                                      std::to_string(record_line) + ", byte: " + std::to_string(record_byte) +
                                      "): invalid utf-8: invalid UTF-8 in field " + std::to_string(i) +
                                      " near byte index " + std::to_string(bad));
        }
    }
    if (record_index_ == 0) {
        expected_fields_ = fields.size();
    } else if (fields.size() != expected_fields_) {
        return make_app_error(codes::kIo, "CSV error: record " + std::to_string(record_index_) +
                                              " (line: " + std::to_string(record_line) +
                                              ", byte: " + std::to_string(record_byte) +
                                              "): found record with " + std::to_string(fields.size()) +
                                              " fields, but the previous record has " +
                                              std::to_string(expected_fields_) + " fields");
    }
    return true;
}

}  // namespace quorvel
