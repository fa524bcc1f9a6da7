// Local headers as minizip writes them with zip64 allowed (version 45 and an empty zip64 field that
// holds the sizes only when they pass 4 GiB), patched in place once an entry's sizes and CRC are known.
#include "export/zip_writer.h"

#include "core/file_write.h"
#include "core/os_error.h"
#include "core/private_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <system_error>

namespace quorvel {

namespace {

constexpr std::uint32_t kMax32 = 0xFFFFFFFFu;
// Pieces of a streamed entry: large enough that splitting costs little ratio, few enough in flight
// that the buffers stay warm and small.
constexpr std::size_t kPiece = 1024 * 1024;
constexpr std::size_t kInFlight = 4;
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
    for (auto& piece : in_flight_)
        piece.wait();
    if (fd_ >= 0) ::close(fd_);
}

std::optional<std::string> ZipWriter::open(const std::filesystem::path& path) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kUserFileMode);
    if (fd_ < 0) return user_file_failure_text(path, errno);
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

std::optional<std::string> ZipWriter::start_entry(std::string_view name) {
    if (fd_ < 0) return std::string("file is not open");
    if (streaming_) return std::string("an entry is still open");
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
    return std::nullopt;
}

// Each piece is a raw deflate stream of its own; all but the last end on a sync flush, which leaves
// them byte-aligned with no final block, so that one after another they form a single stream.
ZipWriter::Piece ZipWriter::deflate_piece(Piece piece, int level, bool last) {
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return piece;
    piece.crc = static_cast<std::uint32_t>(
        crc32_z(0, reinterpret_cast<const Bytef*>(piece.input.data()), piece.input.size()));
    piece.output.resize(deflateBound(&z, static_cast<uLong>(piece.input.size())) + 64);
    z.next_in = reinterpret_cast<Bytef*>(piece.input.data());
    z.avail_in = static_cast<uInt>(piece.input.size());
    z.next_out = reinterpret_cast<Bytef*>(piece.output.data());
    z.avail_out = static_cast<uInt>(piece.output.size());
    const int rc = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
    piece.ok = last ? rc == Z_STREAM_END : rc == Z_OK && z.avail_in == 0;
    piece.output.resize(piece.output.size() - z.avail_out);
    deflateEnd(&z);
    return piece;
}

std::optional<std::string> ZipWriter::write_piece(Piece piece) {
    if (!piece.ok) return std::string("the compressor failed");
    Entry& entry = entries_.back();
    entry.crc = static_cast<std::uint32_t>(
        crc32_combine(entry.crc, piece.crc, static_cast<z_off_t>(piece.input.size())));
    entry.size += piece.input.size();
    entry.compressed += piece.output.size();
    auto failure = put(piece.output.data(), piece.output.size());
    spare_.push_back(std::move(piece.input));
    spare_.push_back(std::move(piece.output));
    return failure;
}

std::optional<std::string> ZipWriter::send_pending(bool last) {
    Piece piece;
    piece.input.swap(pending_);
    if (!spare_.empty()) {
        piece.output = std::move(spare_.back());
        spare_.pop_back();
    }
    if (!spare_.empty()) {
        pending_ = std::move(spare_.back());
        spare_.pop_back();
    }
    pending_.clear();
    auto held = std::make_shared<Piece>(std::move(piece));
    try {
        in_flight_.push_back(std::async(std::launch::async,
                                        [held, last] { return deflate_piece(std::move(*held), 1, last); }));
    } catch (const std::system_error&) {
        // No thread to be had: the piece is deflated here, after those before it.
        while (!in_flight_.empty()) {
            Piece done = in_flight_.front().get();
            in_flight_.pop_front();
            if (auto failure = write_piece(std::move(done))) return failure;
        }
        return write_piece(deflate_piece(std::move(*held), 1, last));
    }
    while (in_flight_.size() >= (last ? 1 : kInFlight)) {
        Piece done = in_flight_.front().get();
        in_flight_.pop_front();
        if (auto failure = write_piece(std::move(done))) return failure;
    }
    return std::nullopt;
}

std::optional<std::string> ZipWriter::write(std::string_view bytes) {
    if (!streaming_) return std::string("no entry is open");
    while (!bytes.empty()) {
        const std::size_t step = std::min(bytes.size(), kPiece - std::min(kPiece, pending_.size()));
        pending_.append(bytes.data(), step);
        bytes.remove_prefix(step);
        if (pending_.size() >= kPiece)
            if (auto failure = send_pending(false)) return failure;
    }
    return std::nullopt;
}

std::optional<std::string> ZipWriter::close_entry() {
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
    if (auto failure = start_entry(name)) return failure;
    Piece piece;
    piece.input.assign(bytes.data(), bytes.size());
    if (auto failure = write_piece(deflate_piece(std::move(piece), Z_DEFAULT_COMPRESSION, true)))
        return failure;
    return close_entry();
}

std::optional<std::string> ZipWriter::begin(std::string_view name) {
    if (auto failure = start_entry(name)) return failure;
    streaming_ = true;
    pending_.clear();
    return std::nullopt;
}

std::optional<std::string> ZipWriter::end() {
    if (!streaming_) return std::string("no entry is open");
    streaming_ = false;
    if (auto failure = send_pending(true)) return failure;
    return close_entry();
}

std::optional<std::string> ZipWriter::finish() {
    if (fd_ < 0) return std::string("file is not open");
    if (streaming_) return std::string("an entry is still open");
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
