// Local headers as minizip writes them with zip64 allowed (version 45 and an empty zip64 field that
// holds the sizes only when they pass 4 GiB), patched in place once an entry's sizes and CRC are known.
#include "export/zip_writer.h"

#include "core/os_error.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace quorvel {

namespace {

constexpr std::uint32_t kMax32 = 0xFFFFFFFFu;
// 1980-01-01 00:00, the earliest time the format holds: the file does not depend on the clock.
constexpr std::uint16_t kDosDate = (0 << 9) | (1 << 5) | 1;

void le16(std::string& out, std::uint32_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void le32(std::string& out, std::uint32_t v) {
    le16(out, v & 0xFFFF);
    le16(out, v >> 16);
}
void le64(std::string& out, std::uint64_t v) {
    le32(out, static_cast<std::uint32_t>(v & kMax32));
    le32(out, static_cast<std::uint32_t>(v >> 32));
}
std::uint32_t clamp32(std::uint64_t v) {
    return v >= kMax32 ? kMax32 : static_cast<std::uint32_t>(v);
}

}  // namespace

ZipWriter::~ZipWriter() {
    if (deflating_) deflateEnd(&z_);
    if (fd_ >= 0) ::close(fd_);
}

std::optional<std::string> ZipWriter::open(const std::filesystem::path& path) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd_ < 0) return os_error_text(errno);
    return std::nullopt;
}

std::optional<std::string> ZipWriter::put(const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd_, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_error_text(errno);
        }
        p += n;
        size -= static_cast<std::size_t>(n);
        at_ += static_cast<std::uint64_t>(n);
    }
    return std::nullopt;
}

std::optional<std::string> ZipWriter::start_entry(std::string_view name, int level) {
    if (fd_ < 0) return std::string("file is not open");
    Entry entry;
    entry.name = std::string(name);
    entry.offset = at_;
    std::string header;
    le32(header, 0x04034b50);
    le16(header, 45);
    le16(header, 0);
    le16(header, Z_DEFLATED);
    le16(header, 0);
    le16(header, kDosDate);
    le32(header, 0);  // CRC, sizes: patched by close_entry
    le32(header, 0);
    le32(header, 0);
    le16(header, static_cast<std::uint32_t>(name.size()));
    le16(header, 20);
    header.append(name);
    le16(header, 1);
    le16(header, 16);
    le64(header, 0);
    le64(header, 0);
    if (auto failure = put(header.data(), header.size())) return failure;
    entries_.push_back(std::move(entry));
    z_ = z_stream{};
    if (deflateInit2(&z_, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return std::string("the compressor could not start");
    deflating_ = true;
    return std::nullopt;
}

std::optional<std::string> ZipWriter::drain(int flush) {
    char buffer[64 * 1024];
    do {
        z_.next_out = reinterpret_cast<Bytef*>(buffer);
        z_.avail_out = sizeof buffer;
        int rc = deflate(&z_, flush);
        if (rc == Z_STREAM_ERROR) return std::string("the compressor failed");
        const std::size_t made = sizeof buffer - z_.avail_out;
        if (made) {
            if (auto failure = put(buffer, made)) return failure;
            entries_.back().compressed += made;
        }
    } while (z_.avail_out == 0 || (flush == Z_FINISH && z_.avail_in > 0));
    return std::nullopt;
}

std::optional<std::string> ZipWriter::write(std::string_view bytes) {
    if (!deflating_) return std::string("no entry is open");
    Entry& entry = entries_.back();
    entry.size += bytes.size();
    while (!bytes.empty()) {
        // zlib counts in 32 bits.
        const std::size_t step = std::min<std::size_t>(bytes.size(), 1u << 30);
        entry.crc = static_cast<std::uint32_t>(
            crc32_z(entry.crc, reinterpret_cast<const Bytef*>(bytes.data()), step));
        z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
        z_.avail_in = static_cast<uInt>(step);
        if (auto failure = drain(Z_NO_FLUSH)) return failure;
        bytes.remove_prefix(step);
    }
    return std::nullopt;
}

std::optional<std::string> ZipWriter::close_entry() {
    z_.next_in = nullptr;
    z_.avail_in = 0;
    if (auto failure = drain(Z_FINISH)) return failure;
    deflateEnd(&z_);
    deflating_ = false;
    const Entry& entry = entries_.back();
    std::string sizes;
    le32(sizes, entry.crc);
    le32(sizes, clamp32(entry.compressed));
    le32(sizes, clamp32(entry.size));
    std::string extra;
    const bool big = entry.compressed >= kMax32 || entry.size >= kMax32;
    le64(extra, big ? entry.size : 0);
    le64(extra, big ? entry.compressed : 0);
    if (::pwrite(fd_, sizes.data(), sizes.size(), static_cast<off_t>(entry.offset + 14)) !=
            static_cast<ssize_t>(sizes.size()) ||
        ::pwrite(fd_, extra.data(), extra.size(),
                 static_cast<off_t>(entry.offset + 30 + entry.name.size() + 4)) !=
            static_cast<ssize_t>(extra.size()))
        return os_error_text(errno);
    return std::nullopt;
}

std::optional<std::string> ZipWriter::add(std::string_view name, std::string_view bytes) {
    if (auto failure = start_entry(name, Z_DEFAULT_COMPRESSION)) return failure;
    if (auto failure = write(bytes)) return failure;
    return close_entry();
}

std::optional<std::string> ZipWriter::begin(std::string_view name) {
    return start_entry(name, 1);
}

std::optional<std::string> ZipWriter::end() {
    if (!deflating_) return std::string("no entry is open");
    return close_entry();
}

std::optional<std::string> ZipWriter::finish() {
    if (fd_ < 0) return std::string("file is not open");
    if (deflating_) return std::string("an entry is still open");
    const std::uint64_t directory_at = at_;
    std::string directory;
    for (const Entry& entry : entries_) {
        std::string extra;
        if (entry.size >= kMax32) le64(extra, entry.size);
        if (entry.compressed >= kMax32) le64(extra, entry.compressed);
        if (entry.offset >= kMax32) le64(extra, entry.offset);
        le32(directory, 0x02014b50);
        le16(directory, 45);
        le16(directory, 45);
        le16(directory, 0);
        le16(directory, Z_DEFLATED);
        le16(directory, 0);
        le16(directory, kDosDate);
        le32(directory, entry.crc);
        le32(directory, clamp32(entry.compressed));
        le32(directory, clamp32(entry.size));
        le16(directory, static_cast<std::uint32_t>(entry.name.size()));
        le16(directory, extra.empty() ? 0 : static_cast<std::uint32_t>(extra.size() + 4));
        le16(directory, 0);
        le16(directory, 0);
        le16(directory, 0);
        le32(directory, 0);
        le32(directory, clamp32(entry.offset));
        directory.append(entry.name);
        if (!extra.empty()) {
            le16(directory, 1);
            le16(directory, static_cast<std::uint32_t>(extra.size()));
            directory.append(extra);
        }
    }
    const std::uint64_t count = entries_.size();
    const std::uint64_t directory_size = directory.size();
    const bool zip64 = directory_at >= kMax32 || count >= 0xFFFF;
    if (zip64) {
        const std::uint64_t record_at = directory_at + directory_size;
        le32(directory, 0x06064b50);
        le64(directory, 44);
        le16(directory, 45);
        le16(directory, 45);
        le32(directory, 0);
        le32(directory, 0);
        le64(directory, count);
        le64(directory, count);
        le64(directory, directory_size);
        le64(directory, directory_at);
        le32(directory, 0x07064b50);
        le32(directory, 0);
        le64(directory, record_at);
        le32(directory, 1);
    }
    le32(directory, 0x06054b50);
    le16(directory, 0);
    le16(directory, 0);
    le16(directory, count >= 0xFFFF ? 0xFFFF : static_cast<std::uint32_t>(count));
    le16(directory, count >= 0xFFFF ? 0xFFFF : static_cast<std::uint32_t>(count));
    le32(directory, clamp32(directory_size));
    le32(directory, clamp32(directory_at));
    le16(directory, 0);
    auto failure = put(directory.data(), directory.size());
    if (::close(fd_) != 0 && !failure) failure = os_error_text(errno);
    fd_ = -1;
    return failure;
}

}  // namespace quorvel
