// Holding and removing the pool files of a removed connection.
#include "data_pool/connection_pools.h"

#include "data_pool/pool_lock.h"
#include "data_pool/pool_paths.h"

#include <cctype>
#include <memory>
#include <system_error>

namespace quorvel {

bool is_pool_id(std::string_view id) {
    if (id.size() != 36) return false;
    for (size_t i = 0; i < id.size(); ++i) {
        char c = id[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

ConnectionPoolFiles connection_pool_files(std::function<Result<std::filesystem::path>()> pools_dir) {
    ConnectionPoolFiles files;
    files.hold = [](const std::vector<std::string>& pool_ids) -> std::shared_ptr<void> {
        return std::make_shared<PoolLock>(lock_pools(pool_ids));
    };
    files.remove_files = [pools_dir =
                              std::move(pools_dir)](const std::vector<std::string>& pool_ids) -> Status {
        auto pools = pools_dir ? pools_dir()
                               : Result<std::filesystem::path>(
                                     make_app_error(codes::kIo, "app data dir unavailable: no data folder"));
        if (!pools.ok()) return std::move(pools).error();
        for (const auto& pool_id : pool_ids) {
            if (!is_pool_id(pool_id)) continue;
            const std::filesystem::path file = pool_file_path(*pools, pool_id);
            std::error_code ignored;
            std::filesystem::remove(file, ignored);
            std::filesystem::remove(std::filesystem::path(file.string() + ".wal"), ignored);
        }
        return ok_status();
    };
    return files;
}

}  // namespace quorvel
