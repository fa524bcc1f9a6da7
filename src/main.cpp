// Process entry: prepares the data folder, the diagnostics log and the database.
#include "core/db_handle.h"
#include "core/paths.h"
#include "db/app_database.h"
#include "diagnostics/diagnostics_log.h"

#include <cstdio>

int main() {
    using namespace quorvel;
    auto data_dir = resolve_app_data_dir();
    if (!data_dir) {
        std::fprintf(stderr, "app data dir unavailable\n");
        return 1;
    }
    init_diagnostics_log(*data_dir / "diagnostics.log");
    install_panic_log_hook();
    auto db = open_app_database(*data_dir);
    if (!db.ok()) {
        std::fprintf(stderr, "failed to open database: %s\n", db.error().message.c_str());
        return 1;
    }
    std::printf("Quorvel data folder ready at %s (schema version %d)\n", data_dir->c_str(), kSchemaVersion);
    return 0;
}
