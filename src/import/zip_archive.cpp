// libzip handles are owned here; every read counts the bytes it unpacks, whatever the entry claims.
#include "import/zip_archive.h"

#include <zip.h>

namespace quorvel {
namespace {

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

struct ZipFileCloser {
    void operator()(zip_file_t* file) const {
        if (file) zip_fclose(file);
    }
};

}  // namespace

Result<std::unique_ptr<ZipArchive>> ZipArchive::open_file(const std::filesystem::path& path,
                                                          const FileLimit& limit) {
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
    out->bytes_ = std::move(bytes);
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(out->bytes_.data(), out->bytes_.size(), 0, &error);
    if (!source) {
        std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        return make_app_error(codes::kIo, text);
    }
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (!archive) {
        std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        zip_source_free(source);
        return make_app_error(codes::kIo, text);
    }
    zip_error_fini(&error);
    out->archive_ = archive;
    return out;
}

ZipArchive::~ZipArchive() {
    if (archive_) zip_discard(archive_);
}

std::optional<std::uint64_t> ZipArchive::locate(std::string_view name) const {
    std::string key(name);
    zip_int64_t index = zip_name_locate(archive_, key.c_str(), ZIP_FL_NOCASE);
    if (index < 0) return std::nullopt;
    return static_cast<std::uint64_t>(index);
}

bool ZipArchive::contains(std::string_view name) const {
    return locate(name).has_value();
}

Result<ByteSource> ZipArchive::stream_entry(std::string_view name, std::uint64_t max_bytes) const {
    auto index = locate(name);
    if (!index) return make_app_error(codes::kIo, std::string(name) + " is missing from the workbook");
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive_, *index, 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE) &&
        stat.size > max_bytes)
        return too_large(name, max_bytes);
    zip_file_t* raw = zip_fopen_index(archive_, *index, 0);
    if (!raw) return make_app_error(codes::kIo, std::string(name) + ": " + zip_strerror(archive_));
    std::shared_ptr<zip_file_t> file(raw, ZipFileCloser{});
    auto total = std::make_shared<std::uint64_t>(0);
    std::string entry_name(name);
    return ByteSource([file, total, entry_name, max_bytes](char* buffer, size_t capacity) -> Result<size_t> {
        // Read one byte past the cap so an entry exactly at the cap still succeeds.
        std::uint64_t room = max_bytes - *total + 1;
        if (capacity > room) capacity = static_cast<size_t>(room);
        zip_int64_t got = zip_fread(file.get(), buffer, capacity);
        if (got < 0) {
            zip_error_t* error = zip_file_get_error(file.get());
            return make_app_error(codes::kIo, entry_name + ": " + zip_error_strerror(error));
        }
        *total += static_cast<std::uint64_t>(got);
        if (*total > max_bytes) return too_large(entry_name, max_bytes);
        return static_cast<size_t>(got);
    });
}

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
