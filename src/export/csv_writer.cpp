// The CSV dialect of exports, written straight to a file descriptor through an 8 KiB buffer.
#include "export/csv_writer.h"

#include "core/os_error.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace quorvel {

namespace {

constexpr size_t kBufferSize = 8 * 1024;

}  // namespace

void append_csv_field(std::string& out, std::string_view field) {
    if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
        out.append(field);
        return;
    }
    out.push_back('"');
    for (char c : field) {
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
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
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd_ < 0) return os_error_text(errno);
    buffer_.reserve(kBufferSize * 2);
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
