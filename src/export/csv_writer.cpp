// The CSV dialect of exports, written straight to a file descriptor through a 256 KiB buffer.
#include "export/csv_writer.h"

#include "core/file_write.h"
#include "core/os_error.h"
#include "core/private_files.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace quorvel {

namespace {

constexpr size_t kBufferSize = 256 * 1024;
// Written data is handed to the disk in steps of this size while the file is still being written, so
// that the closing fsync waits only for the last step.
constexpr std::uint64_t kWritebackStep = 8 * 1024 * 1024;

// Whether any byte of `word` is `byte`: a byte of word ^ byte * 0x01..01 is zero exactly there.
constexpr bool has_byte(std::uint64_t word, unsigned char byte) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHighs = 0x8080808080808080ULL;
    const std::uint64_t x = word ^ (kOnes * byte);
    return ((x - kOnes) & ~x & kHighs) != 0;
}

// Most fields hold none of the four bytes that need quotes: they are looked for eight bytes at a time.
bool needs_quotes(std::string_view field) {
    const char* at = field.data();
    std::size_t left = field.size();
    for (; left >= 8; left -= 8, at += 8) {
        std::uint64_t word;
        std::memcpy(&word, at, 8);
        if (has_byte(word, ',') || has_byte(word, '"') || has_byte(word, '\r') || has_byte(word, '\n'))
            return true;
    }
    for (; left > 0; --left, ++at)
        if (*at == ',' || *at == '"' || *at == '\r' || *at == '\n') return true;
    return false;
}

}  // namespace

void append_csv_field(std::string& out, std::string_view field) {
    if (!needs_quotes(field)) {
        out.append(field);
        return;
    }
    out.push_back('"');
    for (std::size_t quote; (quote = field.find('"')) != std::string_view::npos;) {
        out.append(field.data(), quote + 1);
        out.push_back('"');
        field.remove_prefix(quote + 1);
    }
    out.append(field);
    out.push_back('"');
}

void append_csv_record(std::string& out, const std::vector<std::string>& fields) {
    if (fields.empty() || (fields.size() == 1 && fields[0].empty())) {
        out.append("\"\"\n");
        return;
    }
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i) out.push_back(',');
        append_csv_field(out, fields[i]);
    }
    out.push_back('\n');
}

CsvFileWriter::~CsvFileWriter() {
    if (fd_ >= 0) ::close(fd_);
}

std::optional<std::string> CsvFileWriter::open(const std::filesystem::path& path) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kUserFileMode);
    if (fd_ < 0) return user_file_failure_text(path, errno);
    buffer_.reserve(kBufferSize + kBufferSize / 4);
    written_ = writeback_from_ = 0;
    return std::nullopt;
}

std::optional<std::string> CsvFileWriter::flush_buffer() {
    size_t done = 0;
    while (done < buffer_.size()) {
        ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_error_text(errno);
        }
        done += static_cast<size_t>(n);
    }
    buffer_.clear();
    written_ += done;
    if (written_ - writeback_from_ >= kWritebackStep) {
        // Only a hint: a failure here shows again, and is reported, at the fsync.
        (void)::sync_file_range(fd_, static_cast<off_t>(writeback_from_),
                                static_cast<off_t>(written_ - writeback_from_), SYNC_FILE_RANGE_WRITE);
        writeback_from_ = written_;
    }
    return std::nullopt;
}

std::optional<std::string> CsvFileWriter::flush_if_full() {
    if (buffer_.size() >= kBufferSize) return flush_buffer();
    return std::nullopt;
}

std::optional<std::string> CsvFileWriter::write_record(const std::vector<std::string>& fields) {
    if (fd_ < 0) return std::string("file is not open");
    append_csv_record(buffer_, fields);
    if (buffer_.size() >= kBufferSize) return flush_buffer();
    return std::nullopt;
}

std::optional<std::string> CsvFileWriter::write_bytes(std::string_view bytes) {
    if (fd_ < 0) return std::string("file is not open");
    buffer_.append(bytes);
    if (buffer_.size() >= kBufferSize) return flush_buffer();
    return std::nullopt;
}

std::optional<std::string> CsvFileWriter::finish() {
    if (fd_ < 0) return std::string("file is not open");
    auto failure = flush_buffer();
    if (!failure && ::fsync(fd_) != 0) failure = os_error_text(errno);
    if (::close(fd_) != 0 && !failure) failure = os_error_text(errno);
    fd_ = -1;
    return failure;
}

}  // namespace quorvel
