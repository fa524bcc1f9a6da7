// A zip archive built in memory, its entries in the order given; for workbook packages and the like.
#pragma once

#include <zip.h>

#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quorvel::testing {

struct ZipEntry {
    std::string_view name;
    std::string_view content;  // must live until zip_bytes returns
    zip_int32_t method = ZIP_CM_DEFAULT;
    zip_uint32_t level = 0;  // 0 for the method's default
};

// The archive's bytes; nothing when libzip refuses a step.
inline std::optional<std::string> zip_bytes(std::span<const ZipEntry> entries) {
    zip_error_t error;
    zip_error_init(&error);
    std::optional<std::string> out;
    zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (!target) {
        zip_error_fini(&error);
        return out;
    }
    zip_source_keep(target);
    zip_t* archive = zip_open_from_source(target, ZIP_TRUNCATE, &error);
    bool added = archive != nullptr;
    for (size_t i = 0; added && i < entries.size(); ++i) {
        const ZipEntry& entry = entries[i];
        zip_source_t* source = zip_source_buffer(archive, entry.content.data(), entry.content.size(), 0);
        const zip_int64_t index =
            source ? zip_file_add(archive, std::string(entry.name).c_str(), source, ZIP_FL_OVERWRITE) : -1;
        if (index < 0) {
            if (source) zip_source_free(source);
            added = false;
        } else {
            zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), entry.method, entry.level);
        }
    }
    if (archive && !added) zip_discard(archive);
    bool closed = false;
    if (added) {
        closed = zip_close(archive) == 0;
        if (!closed) zip_discard(archive);  // a failed close leaves the archive open
    }
    if (closed && zip_source_open(target) == 0) {
        zip_source_seek(target, 0, SEEK_END);
        const zip_int64_t size = zip_source_tell(target);
        zip_source_seek(target, 0, SEEK_SET);
        std::string bytes(static_cast<size_t>(size), '\0');
        zip_source_read(target, bytes.data(), static_cast<zip_uint64_t>(size));
        zip_source_close(target);
        out = std::move(bytes);
    }
    zip_source_free(target);
    zip_error_fini(&error);
    return out;
}

}  // namespace quorvel::testing
