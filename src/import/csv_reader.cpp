// Byte-level CSV parsing with line and byte bookkeeping for error messages.
#include "import/csv_reader.h"

#include "core/os_error.h"
#include "core/picked_file.h"
#include "core/utf8.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace quorvel {
namespace {

constexpr size_t kChunk = 64 * 1024;
// How far the header line is looked at for its delimiter; a longer one (an unclosed quote taking in the
// file) is judged by what this much of it holds, and the record reader then reports it.
constexpr size_t kHeaderScanLimit = 16 * 1024 * 1024;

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

size_t CsvReader::read_input(char* out, size_t size) {
    if (from_memory_) {
        size = std::min(size, memory_.size() - memory_pos_);
        if (size > 0) std::memcpy(out, memory_.data() + memory_pos_, size);
        memory_pos_ += size;
        return size;
    }
    const size_t got = std::fread(out, 1, size, file_);
    if (got == 0) {
        if (std::ferror(file_)) io_error_ = os_error_text(errno ? errno : EIO);
        return 0;
    }
    input_read_ += got;
    // A file that grows while it is read stops at the limit too.
    if (input_read_ > kCsvFileLimit.bytes) {
        io_error_ = file_limit_text(path_, kCsvFileLimit);
        return 0;
    }
    return got;
}

void CsvReader::convert_utf16(bool end) {
    const bool little = encoding_ == Encoding::Utf16Le;
    const unsigned char* in = reinterpret_cast<const unsigned char*>(raw_.data());
    auto unit = [&](size_t at) -> char32_t {
        return little ? static_cast<char32_t>(in[at] | in[at + 1] << 8)
                      : static_cast<char32_t>(in[at] << 8 | in[at + 1]);
    };
    // Three bytes for each unit at most (a pair of four bytes gives four).
    if (buffer_.size() < len_ + raw_len_ / 2 * 3 + 4) buffer_.resize(len_ + raw_len_ / 2 * 3 + 4);
    char* out = buffer_.data() + len_;
    size_t at = 0;
    while (at + 1 < raw_len_) {
        char32_t cp = unit(at);
        if (cp < 0x80) {
            *out++ = static_cast<char>(cp);
            at += 2;
            continue;
        }
        size_t used = 2;
        bool lone = false;  // half of a surrogate pair without its other half
        if (cp >= 0xD800 && cp <= 0xDFFF) {
            if (cp <= 0xDBFF && at + 3 >= raw_len_ && !end) break;  // the pair's second half comes next
            const char32_t low = cp <= 0xDBFF && at + 3 < raw_len_ ? unit(at + 2) : 0;
            lone = low < 0xDC00 || low > 0xDFFF;
            if (!lone) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                used = 4;
            }
        }
        at += used;
        if (lone) {
            *out++ = static_cast<char>(0xFF);
        } else {
            out = utf8_write(out, cp);
        }
    }
    if (end && at < raw_len_) {
        *out++ = static_cast<char>(0xFF);  // half a unit at the end of the file
        at = raw_len_;
    }
    len_ = static_cast<size_t>(out - buffer_.data());
    if (at < raw_len_) std::memmove(raw_.data(), raw_.data() + at, raw_len_ - at);
    raw_len_ -= at;
}

bool CsvReader::append_text() {
    if (eof_) return false;
    // Memory is taken whole; a file a chunk at a time.
    const size_t chunk = from_memory_ ? memory_.size() - memory_pos_ : kChunk;
    if (encoding_ == Encoding::Utf8) {
        if (buffer_.size() < len_ + chunk) buffer_.resize(len_ + chunk);
        const size_t got = chunk == 0 ? 0 : read_input(buffer_.data() + len_, chunk);
        len_ += got;
        if (got == 0) eof_ = true;
        return got != 0;
    }
    while (true) {
        if (raw_.size() < raw_len_ + chunk) raw_.resize(raw_len_ + chunk);
        const size_t got = chunk == 0 ? 0 : read_input(raw_.data() + raw_len_, chunk);
        raw_len_ += got;
        const size_t before = len_;
        convert_utf16(got == 0 && io_error_.empty());
        if (len_ != before) return true;
        if (got == 0) {
            eof_ = true;
            return false;
        }
    }
}

bool CsvReader::fill() {
    if (eof_) return false;
    offset_ += len_;
    pos_ = 0;
    len_ = 0;
    return append_text();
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
        if (count_lines) {
            const char line_end = cr_only_ ? '\r' : '\n';
            for (const char* p = begin; (p = static_cast<const char*>(std::memchr(p, line_end, at - p))); ++p)
                ++line_;
        }
        record_.append(begin, at);
        pos_ = static_cast<size_t>(at - buffer_.data());
        if (record_.size() - field_start_ > kCsvFieldLimit || record_.size() > kCsvRecordLimit) {
            overlong_ = true;
            return false;
        }
        if (at < end) return true;
    }
}

void CsvReader::start() {
    started_ = true;
    if (len_ == 0) fill();
    const std::string_view head(buffer_.data(), std::min<size_t>(len_, 3));
    if (head == "\xEF\xBB\xBF") {
        // A spreadsheet program's "CSV UTF-8" starts with a byte-order mark, which is no part of the header.
        pos_ = 3;
    } else if (head.substr(0, 2) == "\xFF\xFE" || head.substr(0, 2) == "\xFE\xFF") {
        // "Unicode text": UTF-16 behind its mark. What was read after the mark is converted first.
        encoding_ = head[0] == '\xFF' ? Encoding::Utf16Le : Encoding::Utf16Be;
        raw_.assign(buffer_.begin() + 2, buffer_.begin() + static_cast<std::ptrdiff_t>(len_));
        raw_len_ = raw_.size();
        len_ = 0;
        append_text();
    }
    const char named = read_separator_line();
    detect_delimiter();
    if (named != 0) {
        delimiter_ = named;
        header_error_.clear();
    }
    plain_stops_[static_cast<unsigned char>(delimiter_)] = true;
    plain_stops_[static_cast<unsigned char>('\r')] = true;
    // Where records end at a lone carriage return (old Mac programs), a line feed is a line break the
    // cell holds, quoted or not.
    plain_stops_[static_cast<unsigned char>('\n')] = !cr_only_;
}

char CsvReader::read_separator_line() {
    // Excel's "sep=;" line names the separator for the program that opens the file; it is no record.
    // Some programs write it quoted.
    while (len_ - pos_ < 8 && append_text()) {
    }
    std::string_view head(buffer_.data() + pos_, len_ - pos_);
    size_t at = 0;
    const bool quoted = !head.empty() && head[0] == '"';
    if (quoted) ++at;
    if (head.size() < at + 5 || (head.substr(at, 4) != "sep=" && head.substr(at, 4) != "SEP=")) return 0;
    const char named = head[at + 4];
    at += 5;
    if (named == '"' || named == '\r' || named == '\n') return 0;
    if (quoted) {
        if (at >= head.size() || head[at] != '"') return 0;
        ++at;
    }
    if (at < head.size() && head[at] != '\r' && head[at] != '\n') return 0;
    if (at < head.size() && head[at] == '\r') ++at;
    if (at < head.size() && head[at] == '\n') ++at;
    pos_ += at;
    ++line_;
    return named;
}

void CsvReader::detect_delimiter() {
    // The header line, as the record reader will split it: a quote opens a quoted part only at the start
    // of a field, which may follow any of the candidates.
    enum class State { LineStart, FieldStart, Plain, Quoted, QuoteInQuoted };
    State state = State::LineStart;
    std::uint64_t commas = 0, semicolons = 0, tabs = 0;
    size_t at = pos_;
    bool line_ended = false;
    while (!line_ended) {
        if (at >= len_) {
            // The header line goes on past the buffer: read on behind it.
            if (at - pos_ >= kHeaderScanLimit || !append_text()) break;
            continue;
        }
        const char c = buffer_[at++];
        switch (state) {
            case State::LineStart:
                if (c == '\n' || c == '\r') break;
                state = State::FieldStart;
                [[fallthrough]];
            case State::FieldStart:
                if (c == '"') {
                    state = State::Quoted;
                    break;
                }
                state = State::Plain;
                [[fallthrough]];
            case State::Plain:
                if (c == ',' || c == ';' || c == '\t') {
                    ++(c == ',' ? commas : c == ';' ? semicolons : tabs);
                    state = State::FieldStart;
                } else if (c == '\n' || c == '\r') {
                    line_ended = true;
                    if (c == '\r' && (at < len_ || append_text())) cr_only_ = buffer_[at] != '\n';
                }
                break;
            case State::Quoted:
                if (c == '"') state = State::QuoteInQuoted;
                break;
            case State::QuoteInQuoted:
                if (c == '"') {
                    state = State::Quoted;
                    break;
                }
                state = State::Plain;
                --at;  // read again as a plain byte
                break;
        }
    }

    const std::uint64_t most = std::max({commas, semicolons, tabs});
    const int tied = (commas == most) + (semicolons == most) + (tabs == most);
    if (most > 0 && tied > 1) {
        auto count = [](std::uint64_t n, const char* one) {
            return std::to_string(n) + " " + one + (n == 1 ? "" : "s");
        };
        std::vector<std::string> found;
        if (commas > 0) found.push_back(count(commas, "comma"));
        if (semicolons > 0) found.push_back(count(semicolons, "semicolon"));
        if (tabs > 0) found.push_back(count(tabs, "tab"));
        std::string list = found[0];
        for (size_t i = 1; i < found.size(); ++i)
            list += (i + 1 == found.size() ? " and " : ", ") + found[i];
        header_error_ = "the header line of " + source_name() + " has " + list +
                        " outside quotes, so it does not show which one separates the columns. Save it "
                        "as \"CSV UTF-8\" in your spreadsheet program and read it again.";
    }
    delimiter_ = most == 0 || commas == most ? ',' : semicolons == most ? ';' : '\t';
}

std::string CsvReader::source_name() const {
    if (from_memory_) return "the text";
    return "\"" + path_.filename().string() + "\"";
}

Result<bool> CsvReader::next_record(std::vector<std::string>& fields) {
    std::vector<std::string_view> views;
    auto more = next_record_views(views);
    fields.assign(views.begin(), views.end());
    return more;
}

Result<bool> CsvReader::next_record_views(std::vector<std::string_view>& fields) {
    fields.clear();
    if (!started_) start();

    // Skip empty lines.
    int c = get();
    while ((c == '\n' && !cr_only_) || c == '\r') {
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

    static const auto quoted_stops = [] {
        std::array<bool, 256> t{};
        t[static_cast<unsigned char>('"')] = true;
        return t;
    }();
    const std::uint64_t index = records_read_;
    const std::uint64_t record_byte = offset_ + pos_;
    const std::uint64_t record_line = line_;
    record_.clear();
    field_ends_.clear();
    overlong_ = false;
    auto overlong = [&] {
        const bool field = record_.size() - field_start_ > kCsvFieldLimit;
        return make_app_error_owned(
            codes::kIo,
            "CSV error: record " + std::to_string(index) + " (line: " + std::to_string(record_line) +
                ", byte: " + std::to_string(record_byte) + "): " +
                (field ? "field " + std::to_string(field_ends_.size() + 1) + " is longer than " +
                             std::to_string(kCsvFieldLimit >> 20) + " MiB"
                       : "the record is longer than " + std::to_string(kCsvRecordLimit >> 20) + " MiB") +
                ", more than any spreadsheet cell or Salesforce field holds, so the file is not read");
    };
    while (true) {
        // One field: a quoted part when it starts with a quote, then plain bytes up to its delimiter.
        field_start_ = record_.size();
        const int first = get();
        if (first == '"') {
            const std::uint64_t quote_line = line_;
            bool closed = false;
            while (copy_until(quoted_stops.data(), true)) {
                ++pos_;
                const int next = get();
                if (next != '"') {
                    if (next >= 0) unget();
                    closed = true;
                    break;
                }
                record_ += '"';  // a doubled quote
            }
            if (!io_error_.empty()) return make_app_error(codes::kIo, io_error_);
            if (overlong_) return overlong();
            // Without its closing quote the field would take in the rest of the file.
            if (!closed)
                return make_app_error(
                    codes::kIo, "CSV error: record " + std::to_string(index) + " (line: " +
                                    std::to_string(record_line) + ", byte: " + std::to_string(record_byte) +
                                    "): the quoted field that starts on line " + std::to_string(quote_line) +
                                    " has no closing quote, so the rest of the file would "
                                    "read as one value");
        } else if (first >= 0) {
            unget();
        }
        const bool more = copy_until(plain_stops_, false);
        if (!io_error_.empty()) return make_app_error(codes::kIo, io_error_);
        if (overlong_) return overlong();
        field_ends_.push_back(record_.size());
        if (!more) break;
        const char delimiter = buffer_[pos_++];
        if (delimiter == delimiter_) continue;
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

    record_index_ = index;
    records_read_ = index + 1;
    if (!is_ascii(record_)) {
        for (size_t i = 0; i < fields.size(); ++i) {
            const size_t bad = first_invalid_utf8(fields[i]);
            if (bad == std::string_view::npos) continue;
            // The line of the bad byte itself: a quoted field may hold line breaks before it.
            const size_t at = static_cast<size_t>(fields[i].data() - record_.data()) + bad;
            const auto line = record_line + static_cast<std::uint64_t>(
                                                std::count(record_.begin(), record_.begin() + at, '\n'));
            return make_app_error(
                codes::kIo, source_name() + " is not " +
                                (encoding_ == Encoding::Utf8 ? "UTF-8" : "valid UTF-16") + " text (line " +
                                std::to_string(line) + ", column " + std::to_string(i + 1) + ": record " +
                                std::to_string(index) + " at byte " + std::to_string(record_byte) +
                                "). Save it as \"CSV UTF-8\" in your spreadsheet program and read "
                                "it again.");
        }
    }
    if (record_index_ == 0) {
        if (!header_error_.empty()) return make_app_error(codes::kIo, header_error_);
        expected_fields_ = fields.size();
    } else if (!ragged_ && fields.size() != expected_fields_) {
        std::string message = "CSV error: record " + std::to_string(record_index_) +
                              " (line: " + std::to_string(record_line) +
                              ", byte: " + std::to_string(record_byte) + "): found record with " +
                              std::to_string(fields.size()) + " fields, but the previous record has " +
                              std::to_string(expected_fields_) + " fields";
        if (delimiter_ != ',')
            message += std::string(" (the header line separates its columns with ") +
                       (delimiter_ == ';' ? "semicolons" : "tabs") + ")";
        return make_app_error_owned(codes::kIo, std::move(message));
    }
    return true;
}

}  // namespace quorvel
