// Pool folder and pool file paths.
#include "data_pool/pool_paths.h"

#include "core/paths.h"

#include <string>

namespace quorvel {

Result<std::filesystem::path> pools_dir(const AppHandle&) {
    auto data_dir = resolve_app_data_dir();
    if (!data_dir) {
        return make_app_error(
            codes::kIo, "app data dir unavailable: none of QUORVEL_DATA_DIR, XDG_DATA_HOME or HOME is set");
    }
    return *data_dir / "pools";
}

std::filesystem::path pool_file_path(const std::filesystem::path& pools, std::string_view pool_id) {
    // Pool ids are UUIDs; an id from outside that carries anything else ("/", "..") must still name a
    // file inside the folder, so every other byte becomes "_".
    std::string name;
    name.reserve(pool_id.size() + 7);
    for (char c : pool_id) {
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_';
        name.push_back(keep ? c : '_');
    }
    name += ".duckdb";
    return pools / name;
}

Status check_pool_id(std::string_view pool_id) {
    bool valid = !pool_id.empty();
    for (char c : pool_id) {
        valid =
            valid && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-');
    }
    if (!valid)
        return make_app_error_owned(codes::kValidation, "invalid pool id '" + std::string(pool_id) + "'");
    return ok_status();
}

Result<std::filesystem::path> pool_file_for_id(const AppHandle& app, std::string_view pool_id) {
    QV_TRY_STATUS(check_pool_id(pool_id));
    QV_TRY_ASSIGN(std::filesystem::path pools, pools_dir(app));
    return pool_file_path(pools, pool_id);
}

}  // namespace quorvel
