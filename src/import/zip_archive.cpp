// libzip handles are owned here; every read counts the bytes it unpacks, whatever the entry claims.
#include "import/zip_archive.h"

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <limits>
#include <vector>

namespace quorvel {
namespace {

// Opens a zip archive from a file or from bytes in memory and hands out its entries as streams of
// unpacked bytes. stream_entry() finds an entry, refuses it early if its stated size is over the
// cap, and then picks one of two readers: DeflatedEntry, which inflates the packed bytes itself,
// or a lambda that lets libzip unpack. Both count what they produce and fail once the size cap or
// the ratio limit is broken, and both return zero bytes at the end. read_entry() drains such a
// stream into a string. The streams read through archive_, so they must not be used after the
// ZipArchive is gone.
std::string zip_error_text(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

AppError too_large(std::string_view name, std::uint64_t max_bytes) {
    return make_app_error(codes::kIo, std::string(name) + " is too large: it unpacks to more than " +
                                          std::to_string(max_bytes) + " bytes");
}

AppError packed_too_tightly(std::string_view name, std::uint64_t ratio) {
    return make_app_error(codes::kIo, std::string(name) + " unpacks to more than " + std::to_string(ratio) +
                                          " times its packed size, far beyond any real document, so it is " +
                                          "not read");
}

// Whether `unpacked` bytes from `packed` ones break the limit.
bool over_ratio(const UnpackRatioLimit& limit, std::uint64_t unpacked, std::uint64_t packed) {
    // A max_ratio of 0 turns the check off and also keeps the division from running. Dividing
    // avoids the overflow that packed * max_ratio could cause. It rounds down: with a ratio of 100
    // and 10 packed bytes, 1099 bytes pass and 1100 do not, provided grace_bytes is exceeded.
    return limit.max_ratio > 0 && unpacked > limit.grace_bytes && unpacked / limit.max_ratio > packed;
}

// Deleter for the shared handles, so an entry is closed when the last copy of its stream goes.
struct ZipFileCloser {
    void operator()(zip_file_t* file) const {
        if (file) zip_fclose(file);
    }
};

// A deflated entry unpacked here from its packed bytes, so that the packed bytes read so far are known
// at every step; its checksum is checked at the end, as libzip checks it.
class DeflatedEntry {
  public:
    // `file` must be opened with ZIP_FL_COMPRESSED, because its bytes go to inflate() as they are.
    DeflatedEntry(std::shared_ptr<zip_file_t> file, std::string name, std::uint64_t max_bytes,
                  UnpackRatioLimit ratio, std::optional<std::uint32_t> crc)
        : file_(std::move(file)), name_(std::move(name)), max_bytes_(max_bytes), ratio_(ratio), crc_(crc) {}
    ~DeflatedEntry() {
        // There is zlib state to free only after inflateInit2() has succeeded.
        if (started_) inflateEnd(&stream_);
    }
    // A copy would share the zlib state, and both destructors would free it.
    DeflatedEntry(const DeflatedEntry&) = delete;
    DeflatedEntry& operator=(const DeflatedEntry&) = delete;

    // Returns 0 only at the end of the entry or for a capacity of 0. Callers take 0 for the end,
    // so a round of inflate() that yields nothing must not be passed on as a result.
    Result<size_t> read(char* buffer, size_t capacity) {
        if (ended_ || capacity == 0) return size_t{0};
        if (!started_) {
            // Negative window bits select raw deflate, the form zip entries use, without the zlib
            // header and trailer.
            if (inflateInit2(&stream_, -MAX_WBITS) != Z_OK)
                return make_app_error(codes::kIo, name_ + ": cannot start unpacking");
            started_ = true;
            packed_.resize(64 * 1024);
        }
        // Read one byte past the cap so an entry exactly at the cap still succeeds.
        capacity =
            static_cast<size_t>(std::min<std::uint64_t>({capacity, max_bytes_ - unpacked_ + 1, UINT_MAX}));
        // With a cap of 100 and 60 bytes unpacked, capacity is now at most 41; byte 101 is the one
        // that proves the entry too large.
        stream_.next_out = reinterpret_cast<Bytef*>(buffer);
        stream_.avail_out = static_cast<uInt>(capacity);
        // Runs until at least one byte came out or the stream ended.
        while (stream_.avail_out == capacity && !ended_) {
            // packed_ may be overwritten only once zlib has used up everything in it.
            if (stream_.avail_in == 0 && !packed_end_) {
                zip_int64_t got = zip_fread(file_.get(), packed_.data(), packed_.size());
                if (got < 0) {
                    zip_error_t* error = zip_file_get_error(file_.get());
                    return make_app_error(codes::kIo, name_ + ": " + zip_error_strerror(error));
                }
                // inflate() is still called after this, as it may hold output that it has not yet
                // delivered.
                if (got == 0) packed_end_ = true;
                packed_read_ += static_cast<std::uint64_t>(got);
                stream_.next_in = reinterpret_cast<Bytef*>(packed_.data());
                stream_.avail_in = static_cast<uInt>(got);
            }
            const int rc = inflate(&stream_, Z_NO_FLUSH);
            if (rc == Z_STREAM_END) {
                ended_ = true;
            } else if (rc == Z_BUF_ERROR && packed_end_ && stream_.avail_in == 0) {
                // Z_BUF_ERROR alone only means that no progress was possible. It is final here
                // because no packed bytes are left to feed in.
                return make_app_error(codes::kIo, name_ + ": the packed data ends early");
            } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
                // stream_.msg can be null, hence the fallback text.
                return make_app_error(codes::kIo, name_ + ": the packed data is damaged (" +
                                                      (stream_.msg ? stream_.msg : "zlib error") + ")");
            }
        }
        const size_t got = capacity - stream_.avail_out;
        unpacked_ += got;
        if (unpacked_ > max_bytes_) return too_large(name_, max_bytes_);
        // Bytes read but still waiting in packed_ do not count as used. With 65536 read and 60000
        // waiting, the ratio is taken against 5536; otherwise the read-ahead would hide a high
        // ratio.
        if (over_ratio(ratio_, unpacked_, packed_read_ - stream_.avail_in))
            return packed_too_tightly(name_, ratio_.max_ratio);
        checksum_ = crc32(checksum_, reinterpret_cast<const Bytef*>(buffer), static_cast<uInt>(got));
        // Raw deflate carries no checksum of its own, so this is the only one. It comes with the
        // last read, when earlier bytes have already been handed out, so a caller must read to the
        // end before relying on them.
        if (ended_ && crc_ && checksum_ != *crc_) return make_app_error(codes::kIo, name_ + ": CRC error");
        return got;
    }

  private:
    std::shared_ptr<zip_file_t> file_;
    std::string name_;
    std::uint64_t max_bytes_;
    UnpackRatioLimit ratio_;
    std::optional<std::uint32_t> crc_;
    z_stream stream_{};
    bool started_ = false, ended_ = false, packed_end_ = false;
    std::vector<char> packed_;
    std::uint64_t packed_read_ = 0, unpacked_ = 0;
    // This call returns the starting value for a running CRC.
    uLong checksum_ = crc32(0, nullptr, 0);
};

}  // namespace

Result<std::unique_ptr<ZipArchive>> ZipArchive::open_file(const std::filesystem::path& path,
                                                          const FileLimit& limit) {
    // The archive is read through the descriptor obtained here and the path is not opened again,
    // so replacing the file at that path later does not change what is read.
    PickedFile picked = open_picked_file(path, limit);
    if (picked.error) return make_app_error_owned(codes::kIo, std::move(*picked.error));
    int code = 0;
    // libzip takes the descriptor over.
    zip_t* archive = zip_fdopen(picked.fd.release(), 0, &code);
    if (!archive) return make_app_error(codes::kIo, zip_error_text(code));
    std::unique_ptr<ZipArchive> out(new ZipArchive());
    out->archive_ = archive;
    return out;
}

Result<std::unique_ptr<ZipArchive>> ZipArchive::open_memory(std::string bytes) {
    std::unique_ptr<ZipArchive> out(new ZipArchive());
    // Moved in before the source is created, because libzip reads from this buffer without copying
    // it. The 0 passed below means libzip will not free it. bytes_ must stay unchanged while the
    // archive is open.
    out->bytes_ = std::move(bytes);
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(out->bytes_.data(), out->bytes_.size(), 0, &error);
    if (!source) {
        // Copied first, since the message belongs to `error` and goes with zip_error_fini().
        std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        return make_app_error(codes::kIo, text);
    }
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (!archive) {
        std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        // libzip takes over the source only when the open succeeds, so on failure it is still ours
        // to free.
        zip_source_free(source);
        return make_app_error(codes::kIo, text);
    }
    zip_error_fini(&error);
    out->archive_ = archive;
    return out;
}

ZipArchive::~ZipArchive() {
    // Closes without writing anything back. This runs before the members are destroyed, so bytes_
    // is still there while libzip lets go of it. archive_ is null when opening failed.
    if (archive_) zip_discard(archive_);
}

// Case is ignored, so "XL/Workbook.xml" finds "xl/workbook.xml". The copy supplies the terminating
// zero libzip needs.
std::optional<std::uint64_t> ZipArchive::locate(std::string_view name) const {
    std::string key(name);
    zip_int64_t index = zip_name_locate(archive_, key.c_str(), ZIP_FL_NOCASE);
    if (index < 0) return std::nullopt;
    return static_cast<std::uint64_t>(index);
}

bool ZipArchive::contains(std::string_view name) const {
    return locate(name).has_value();
}

// Each call opens the entry afresh from its start, but copies of one returned source share their
// position and counts.
Result<ByteSource> ZipArchive::stream_entry(std::string_view name, std::uint64_t max_bytes) const {
    auto index = locate(name);
    if (!index) return make_app_error(codes::kIo, std::string(name) + " is missing from the workbook");
    zip_stat_t stat;
    zip_stat_init(&stat);
    // A failed stat is not an error in itself. It only drops the early size check and sends the
    // entry to the libzip reader.
    const bool have_stat = zip_stat_index(archive_, *index, 0, &stat) == 0;
    // Saves unpacking an entry that already admits to being too big. The stated size may be wrong,
    // so the readers count for themselves.
    if (have_stat && (stat.valid & ZIP_STAT_SIZE) && stat.size > max_bytes) return too_large(name, max_bytes);
    std::string entry_name(name);
    // A deflated entry, as office documents store their parts, is unpacked here to check the ratio as it
    // goes; any other is left to libzip and checked against its whole packed size.
    const bool deflated = have_stat && (stat.valid & ZIP_STAT_COMP_METHOD) &&
                          stat.comp_method == ZIP_CM_DEFLATE && (stat.valid & ZIP_STAT_ENCRYPTION_METHOD) &&
                          stat.encryption_method == ZIP_EM_NONE;
    if (ratio_.max_ratio > 0 && deflated) {
        // With this flag libzip hands over the packed bytes and does not verify the unpacked ones,
        // so the expected CRC goes along to DeflatedEntry.
        zip_file_t* raw = zip_fopen_index(archive_, *index, ZIP_FL_COMPRESSED);
        if (!raw) return make_app_error(codes::kIo, entry_name + ": " + zip_strerror(archive_));
        std::shared_ptr<zip_file_t> file(raw, ZipFileCloser{});
        std::optional<std::uint32_t> crc;
        if (stat.valid & ZIP_STAT_CRC) crc = stat.crc;
        auto entry = std::make_shared<DeflatedEntry>(std::move(file), entry_name, max_bytes, ratio_, crc);
        return ByteSource([entry](char* buffer, size_t capacity) { return entry->read(buffer, capacity); });
    }
    zip_file_t* raw = zip_fopen_index(archive_, *index, 0);
    if (!raw) return make_app_error(codes::kIo, entry_name + ": " + zip_strerror(archive_));
    std::shared_ptr<zip_file_t> file(raw, ZipFileCloser{});
    auto total = std::make_shared<std::uint64_t>(0);
    const UnpackRatioLimit ratio = ratio_;
    // When the packed size is unknown, the largest value stands in for it. No quotient can exceed
    // that, so the ratio check then has no effect.
    const std::uint64_t packed = have_stat && (stat.valid & ZIP_STAT_COMP_SIZE)
                                     ? stat.comp_size
                                     : std::numeric_limits<std::uint64_t>::max();
    return ByteSource(
        [file, total, entry_name, max_bytes, ratio, packed](char* buffer, size_t capacity) -> Result<size_t> {
            // Read one byte past the cap so an entry exactly at the cap still succeeds.
            std::uint64_t room = max_bytes - *total + 1;
            // The room left shrinks as *total grows, and *total is shared by all copies of the
            // source.
            if (capacity > room) capacity = static_cast<size_t>(room);
            zip_int64_t got = zip_fread(file.get(), buffer, capacity);
            if (got < 0) {
                zip_error_t* error = zip_file_get_error(file.get());
                return make_app_error(codes::kIo, entry_name + ": " + zip_error_strerror(error));
            }
            *total += static_cast<std::uint64_t>(got);
            if (*total > max_bytes) return too_large(entry_name, max_bytes);
            // Compared with the whole packed size, so the limit bites later than in DeflatedEntry.
            // With 1000 packed bytes and a ratio of 100, it stops at 100100 bytes, once
            // grace_bytes is passed.
            if (over_ratio(ratio, *total, packed)) return packed_too_tightly(entry_name, ratio.max_ratio);
            return static_cast<size_t>(got);
        });
}

// Gives the whole entry or an error: whatever was gathered before a failed read is dropped.
// max_bytes bounds the string, since the stream fails before handing out more.
Result<std::string> ZipArchive::read_entry(std::string_view name, std::uint64_t max_bytes) const {
    QV_TRY_ASSIGN(ByteSource source, stream_entry(name, max_bytes));
    std::string out;
    char buffer[64 * 1024];
    while (true) {
        QV_TRY_ASSIGN(size_t got, source(buffer, sizeof buffer));
        if (got == 0) break;
        out.append(buffer, got);
    }
    return out;
}

}  // namespace quorvel
