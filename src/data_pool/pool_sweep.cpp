// Which names in the pools folder are leftovers, and their removal.
#include "data_pool/pool_sweep.h"

#include "data_pool/pool_lock.h"
#include "data_pool/pool_registry.h"

#include <optional>
#include <set>
#include <string_view>
#include <system_error>

namespace quorvel {

namespace {

namespace fs = std::filesystem;

bool is_id_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

bool all_of(std::string_view text, bool (*pred)(char)) {
    if (text.empty()) return false;
    for (char c : text)
        if (!pred(c)) return false;
    return true;
}

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

bool is_uuid_char(char c) {
    return is_hex(c) || c == '-';
}

// What a name in the pools folder is.
struct Leftover {
    enum class Kind { PoolFile, BuildFile, SpillFolder } kind;
    std::string pool_id;  // PoolFile and BuildFile
};

std::optional<Leftover> classify(std::string_view name) {
    if (name.ends_with(".wal")) name.remove_suffix(4);
    if (name.ends_with(".duckdb")) {
        std::string_view stem = name.substr(0, name.size() - 7);
        if (all_of(stem, is_id_char)) return Leftover{Leftover::Kind::PoolFile, std::string(stem)};
        const size_t build = stem.find(".build-");
        if (build != std::string_view::npos && all_of(stem.substr(0, build), is_id_char) &&
            all_of(stem.substr(build + 7), is_hex))
            return Leftover{Leftover::Kind::BuildFile, std::string(stem.substr(0, build))};
        return std::nullopt;
    }
    // "{pool file}.{uuid}.tmp" or "query.{uuid}.tmp": the read-only engine's spill folders.
    if (name.ends_with(".tmp") && name.size() > 41) {
        std::string_view uuid = name.substr(name.size() - 40, 36);
        if (name[name.size() - 41] == '.' && all_of(uuid, is_uuid_char))
            return Leftover{Leftover::Kind::SpillFolder, {}};
    }
    return std::nullopt;
}

Result<std::set<std::string>> pool_ids_with_rows(const DbHandle& db) {
    std::set<std::string> ids;
    QV_TRY_ASSIGN(DbGuard guard, lock_db(db));
    QV_TRY_STATUS(db_query(guard, "SELECT id FROM data_pools", {},
                           [&](Statement& row) { ids.insert(row.column_text(0)); }));
    return ids;
}

Result<std::set<std::string>> pool_ids_with_notes(const DbHandle& db) {
    std::set<std::string> ids;
    QV_TRY_ASSIGN(DbGuard guard, lock_db(db));
    QV_TRY_STATUS(db_query(guard, "SELECT pool_id FROM pool_file_notes", {},
                           [&](Statement& row) { ids.insert(row.column_text(0)); }));
    return ids;
}

// What the register says of one pool now: whether a row names it and whether a note says its file is
// the application's own.
struct Register {
    bool row = false;
    bool note = false;
};

Result<Register> register_of(const DbHandle& db, const std::string& pool_id) {
    Register out;
    QV_TRY_ASSIGN(DbGuard guard, lock_db(db));
    QV_TRY_STATUS(db_query(guard, "SELECT 1 FROM data_pools WHERE id = ?1", {SqlValue(pool_id)},
                           [&](Statement&) { out.row = true; }));
    QV_TRY_STATUS(db_query(guard, "SELECT 1 FROM pool_file_notes WHERE pool_id = ?1", {SqlValue(pool_id)},
                           [&](Statement&) { out.note = true; }));
    return out;
}

bool pool_file_left(const fs::path& pools, const std::string& pool_id) {
    std::error_code ec;
    return fs::exists(pools / (pool_id + ".duckdb"), ec) || fs::exists(pools / (pool_id + ".duckdb.wal"), ec);
}

}  // namespace

Result<PoolSweep> sweep_pool_leftovers(const DbHandle& db, const fs::path& pools,
                                       fs::file_time_type started) {
    PoolSweep sweep;
    // Listed whole first, so that removing never races the folder's own iteration.
    std::vector<fs::path> entries;
    std::error_code ec;
    for (fs::directory_iterator it(pools, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        entries.push_back(it->path());
    if (entries.empty()) return sweep;  // no folder yet, or nothing in it
    QV_TRY_ASSIGN(std::set<std::string> named, pool_ids_with_rows(db));
    QV_TRY_ASSIGN(std::set<std::string> noted, pool_ids_with_notes(db));
    // A register with neither rows nor notes (lost, emptied, or new beside an old folder) proves nothing.
    const bool proves = !named.empty() || !noted.empty();
    for (const fs::path& path : entries) {
        const std::string name = path.filename().string();
        auto leftover = classify(name);
        if (!leftover) continue;
        if (leftover->kind == Leftover::Kind::PoolFile && named.count(leftover->pool_id)) continue;
        std::error_code timed;
        const fs::file_time_type changed = fs::last_write_time(path, timed);
        if (timed || changed >= started) continue;
        if (leftover->kind == Leftover::Kind::PoolFile && !noted.count(leftover->pool_id)) {
            sweep.kept.push_back(name);
            continue;
        }
        if (!proves) continue;
        // A creation holds its pool's lock from its note until its row is in.
        PoolLock lock;
        if (leftover->kind == Leftover::Kind::PoolFile) {
            lock = lock_pool(leftover->pool_id);
            QV_TRY_ASSIGN(Register now, register_of(db, leftover->pool_id));
            if (now.row || !now.note) continue;
        }
        std::error_code failed;
        if (leftover->kind == Leftover::Kind::SpillFolder)
            fs::remove_all(path, failed);
        else
            fs::remove(path, failed);
        if (!failed) sweep.removed.push_back(name);
    }
    // Notes with nothing left to say: the row is in, or the files are gone.
    std::vector<std::string> settled;
    for (const std::string& pool_id : noted) {
        PoolLock lock = lock_pool(pool_id);
        QV_TRY_ASSIGN(Register now, register_of(db, pool_id));
        if (now.note && (now.row || !pool_file_left(pools, pool_id))) settled.push_back(pool_id);
    }
    if (!settled.empty()) clear_pool_notes(db, settled);
    return sweep;
}

}  // namespace quorvel
