// Application database opening and migration.
#include "db/app_database.h"

#include "core/clock.h"
#include "core/private_files.h"
#include "db/migrations.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>

namespace quorvel {
namespace fs = std::filesystem;

namespace {

using ExtensionInit = int (*)(sqlite3*, char**, const void*);

fs::path executable_dir() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : exe.parent_path();
}

void* load_vec0_library() {
    std::vector<std::string> candidates;
    if (const char* env = std::getenv("QUORVEL_VEC0_PATH"); env && *env) candidates.emplace_back(env);
    fs::path beside = executable_dir() / "vec0.so";
    candidates.push_back(beside.string());
    candidates.push_back((executable_dir().parent_path() / "vec0.so").string());
#ifdef QUORVEL_VEC0_BUILD_PATH
    candidates.emplace_back(QUORVEL_VEC0_BUILD_PATH);
#endif
    for (const auto& path : candidates) {
        if (void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) return handle;
    }
    return nullptr;
}

}  // namespace

bool register_vector_extension() {
    static std::once_flag once;
    static bool registered = false;
    std::call_once(once, [] {
        void* handle = load_vec0_library();
        if (!handle) return;
        auto init = reinterpret_cast<void (*)()>(dlsym(handle, "sqlite3_vec_init"));
        if (!init) return;
        sqlite3_auto_extension(init);  // result ignored: a failure shows up as a missing "vec0" module
        registered = true;
    });
    return registered;
}

Result<std::int64_t> read_schema_version(sqlite3* db) {
    auto stmt = Statement::prepare(db, "SELECT COALESCE(MAX(version), 0) FROM schema_migrations");
    if (!stmt.ok()) {
        if (stmt.error().message == "no such table: schema_migrations") return std::int64_t{0};
        return stmt.error();
    }
    QV_TRY_ASSIGN(bool has_row, stmt->step());
    if (!has_row) return std::int64_t{0};
    return stmt->column_int64(0);
}

namespace {

// The connection's PRAGMA synchronous level (2, FULL, when the pragma says nothing).
Result<std::int64_t> read_sync_level(sqlite3* db) {
    auto stmt = Statement::prepare(db, "PRAGMA synchronous");
    if (!stmt.ok()) return stmt.error();
    QV_TRY_ASSIGN(bool has_row, stmt->step());
    return has_row ? stmt->column_int64(0) : std::int64_t{2};
}

Status apply_migration(SqliteConnection& conn, const Migration& m, const OpenDatabaseOptions& options) {
    // The batch and its version row commit together, so an interrupted upgrade is simply repeated.
    QV_TRY_STATUS(conn.exec_batch("BEGIN IMMEDIATE"));
    Status result = [&]() -> Status {
        QV_TRY_STATUS(conn.exec_batch(std::string(m.sql)));
        if (options.after_migration_batch) options.after_migration_batch(m.version);
        QV_TRY_STATUS(db_execute(
            conn.get(), "INSERT OR REPLACE INTO schema_migrations (version, applied_at) VALUES (?1, ?2)",
            {m.version, now_unix_seconds()}));
        return conn.exec_batch("COMMIT");
    }();
    if (!result.ok()) (void)conn.exec_batch("ROLLBACK");
    return result;
}

}  // namespace

Result<SqliteConnection> open_app_database(const fs::path& data_dir, const OpenDatabaseOptions& options) {
    register_vector_extension();
    // Ignored: opening fails below if the folder is really missing.
    (void)make_private_folder(data_dir);
    // SQLite makes a new database with the umask's mode, and its -wal and -shm files with the mode of the
    // database: made owner-only first, all three are.
    const fs::path file = data_dir / "quorvel.db";
    if (const int fd = open_without_links(file, O_WRONLY | O_CREAT | O_EXCL, kPrivateFileMode); fd >= 0)
        ::close(fd);

    // A link in place of the database (or of its journals) is refused rather than followed.
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX |
                      SQLITE_OPEN_NOFOLLOW;
    // SQLite refuses a link anywhere in the path it is given: the folder's own path is resolved first, so
    // only a link inside the data folder is refused.
    std::error_code resolved;
    fs::path real_folder = fs::canonical(data_dir, resolved);
    const fs::path opened = resolved ? file : real_folder / "quorvel.db";
    QV_TRY_ASSIGN(SqliteConnection conn, SqliteConnection::open(opened.string(), flags));
    sqlite3_extended_result_codes(conn.get(), 1);
    sqlite3_busy_timeout(conn.get(), 5000);

    QV_TRY_STATUS(conn.exec_batch("PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON;"));
    QV_TRY_ASSIGN(std::int64_t current, read_schema_version(conn.get()));

    // Each migration commits with its version row, so one lost to a power cut is simply applied again:
    // the upgrade's commits skip their own syncs, and the next commit at the usual level syncs them all.
    QV_TRY_ASSIGN(std::int64_t sync_level, read_sync_level(conn.get()));
    QV_TRY_STATUS(conn.exec_batch("PRAGMA synchronous=NORMAL;"));
    for (const auto& m : migrations()) {
        if (m.version <= current) continue;
        Status applied = apply_migration(conn, m, options);
        if (!applied.ok()) {
            return make_app_error_owned(
                codes::kDb, "migration " + std::to_string(m.version) + " failed: " + applied.error().message);
        }
    }
    QV_TRY_STATUS(conn.exec_batch("PRAGMA synchronous=" + std::to_string(sync_level) + ";"));

    QV_TRY_STATUS(db_execute(
        conn.get(),
        "UPDATE sync_history SET status = 'interrupted', "
        "error_summary = COALESCE(error_summary, 'Interrupted - app closed before the sync finished'), "
        "completed_at = ?1 WHERE status = 'running'",
        {now_unix_seconds()}));
    return conn;
}

}  // namespace quorvel
