// The build file beside a pool file, and the rename that puts it in the pool file's place.
#include "data_pool/pool_swap.h"

#include "core/clock.h"
#include "core/os_error.h"
#include "data_pool/pool_table_builder.h"

#include <cerrno>
#include <cstdio>
#include <string>

namespace quorvel {

namespace {

std::filesystem::path wal_of(std::filesystem::path path) {
    path.replace_extension("duckdb.wal");
    return path;
}

}  // namespace

std::filesystem::path pool_build_path(const std::filesystem::path& pool_file) {
    static const char* const hex = "0123456789abcdef";
    std::string name = pool_file.stem().string() + ".build-";
    for (unsigned char b : random_bytes(6)) {
        name.push_back(hex[b >> 4]);
        name.push_back(hex[b & 15]);
    }
    name += ".duckdb";
    return pool_file.parent_path() / name;
}

Status swap_in_pool_file(const std::filesystem::path& built, const std::filesystem::path& pool_file) {
    if (std::rename(built.c_str(), pool_file.c_str()) != 0) {
        const int err = errno;
        remove_pool_files(built);
        return make_app_error_owned(codes::kIo, "failed to replace pool file: " + os_error_text(err));
    }
    // The old log belongs to the old file: replayed against the new one it would corrupt it.
    std::error_code ignored;
    const std::filesystem::path built_wal = wal_of(built);
    const std::filesystem::path pool_wal = wal_of(pool_file);
    bool moved = false;
    if (std::filesystem::exists(built_wal, ignored)) {
        std::error_code failed;
        std::filesystem::rename(built_wal, pool_wal, failed);
        moved = !failed;
    }
    if (!moved) std::filesystem::remove(pool_wal, ignored);
    return ok_status();
}

}  // namespace quorvel
