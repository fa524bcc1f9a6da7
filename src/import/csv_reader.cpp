// Byte-level CSV parsing with line and byte bookkeeping for error messages.
#include "import/csv_reader.h"

#include "core/os_error.h"
#include "core/picked_file.h"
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

bool is_ascii(std::string_view text) {
    size_t i = 0;
    std::uint64_t high = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        high |= word;
    }
    for (; i < text.size(); ++i)
        high |= static_cast<unsigned char>(text[i]);
    return (high & 0x8080808080808080ull) == 0;
}

}  // namespace

Result<std::unique_ptr<CsvReader>> CsvReader::open(const std::filesystem::path& path) {
    PickedFile picked = open_picked_file(path, kCsvFileLimit);
    if (picked.error) return make_app_error_owned(codes::kIo, std::move(*picked.error));
    std::FILE* file = ::fdopen(picked.fd.get(), "rb");
    if (!file) return make_app_error(codes::kIo, os_error_text(errno));
    picked.fd.release();
    std::unique_ptr<CsvReader> reader(new CsvReader());
    reader->file_ = file;
    reader->path_ = path;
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
    // A file that grows while it is read stops at the limit too.
    if (offset_ + len_ > kCsvFileLimit.bytes) {
        io_error_ = file_limit_text(path_, kCsvFileLimit);
        len_ = 0;
        eof_ = true;
        return false;
    }
    return true;
}

int CsvReader::get() {
    if (pos_ >= len_ && !fill()) return -1;
    return static_cast<unsigned char>(buffer_[pos_++]);
}

bool CsvReader::copy_until(const bool* stop, bool count_lines) {
    while (true) {
        if (pos_ >= len_ && !fill()) return false;
        const char* begin = buffer_.data() + pos_;
        const char* end = buffer_.data() + len_;
        const char* at = begin;
        while (at < end && !stop[static_cast<unsigned char>(*at)])
            ++at;
        if (count_lines)
            for (const char* p = begin; (p = static_cast<const char*>(std::memchr(p, '\n', at - p))); ++p)
                ++line_;
        record_.append(begin, at);
        pos_ = static_cast<size_t>(at - buffer_.data());
        if (at < end) return true;
    }
}

Result<bool> CsvReader::next_record(std::vector<std::string>& fields) {
    std::vector<std::string_view> views;
    auto more = next_record_views(views);
    fields.assign(views.begin(), views.end());
    return more;
}

Result<bool> CsvReader::next_record_views(std::vector<std::string_view>& fields) {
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
    unget();

    static const auto stops = [] {
        struct Tables {
            bool plain[256] = {};
            bool quoted[256] = {};
        } t;
        t.plain[static_cast<unsigned char>(',')] = t.plain[static_cast<unsigned char>('\n')] =
            t.plain[static_cast<unsigned char>('\r')] = true;
        t.quoted[static_cast<unsigned char>('"')] = true;
        return t;
    }();
    std::uint64_t record_byte = offset_ + pos_;
    std::uint64_t record_line = line_;
    record_.clear();
    field_ends_.clear();
    while (true) {
        // One field: a quoted part when it starts with a quote, then plain bytes up to its delimiter.
        const int first = get();
        if (first == '"') {
            while (copy_until(stops.quoted, true)) {
                ++pos_;
                const int next = get();
                if (next != '"') {
                    if (next >= 0) unget();
                    break;
                }
                record_ += '"';  // a doubled quote
            }
        } else if (first >= 0) {
            unget();
        }
        const bool more = copy_until(stops.plain, false);
        if (!io_error_.empty()) return make_app_error(codes::kIo, io_error_);
        field_ends_.push_back(record_.size());
        if (!more) break;
        const char delimiter = buffer_[pos_++];
        if (delimiter == ',') continue;
        if (delimiter == '\r') {
            int n = get();
            if (n != '\n' && n >= 0) unget();
        }
        ++line_;
        break;
    }
    size_t begin = 0;
    for (size_t end : field_ends_) {
        fields.emplace_back(record_.data() + begin, end - begin);
        begin = end;
    }

    record_index_ = records_read_++;
    for (size_t i = 0; i < fields.size() && !is_ascii(record_); ++i) {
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
    } else if (!ragged_ && fields.size() != expected_fields_) {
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
