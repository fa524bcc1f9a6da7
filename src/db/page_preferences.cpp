// The page's preferences as rows of app_config, each under "page:" and the page's own key.
#include "db/page_preferences.h"

#include "core/sqlite.h"

namespace quorvel {
namespace {

constexpr std::string_view kRowPrefix = "page:";
constexpr std::string_view kKeyPrefix = "quorvel.";
constexpr std::size_t kMaxKeyBytes = 200;
// The largest document the page keeps (quick prompts, teams) is a few kilobytes.
constexpr std::size_t kMaxValueBytes = 1 << 20;

}  // namespace

Result<std::map<std::string, std::string>> load_page_preferences(const DbHandle& db) {
    QV_TRY_ASSIGN(auto guard, lock_db(db));
    std::map<std::string, std::string> out;
    QV_TRY_STATUS(db_query(guard, "SELECT key, value FROM app_config WHERE substr(key, 1, 5) = ?1",
                           {SqlValue(std::string(kRowPrefix))}, [&](Statement& row) {
                               out[row.column_text(0).substr(kRowPrefix.size())] = row.column_text(1);
                           }));
    return out;
}

Status store_page_preference(const DbHandle& db, const std::string& key,
                             const std::optional<std::string>& value) {
    if (!key.starts_with(kKeyPrefix) || key.size() == kKeyPrefix.size() || key.size() > kMaxKeyBytes)
        return make_app_error(codes::kValidation,
                              "A page preference's key begins \"quorvel.\" and is at most 200 bytes long");
    if (value && value->size() > kMaxValueBytes)
        return make_app_error(codes::kValidation, "A page preference's value is at most 1 MiB");
    QV_TRY_ASSIGN(auto guard, lock_db(db));
    const std::string row_key = std::string(kRowPrefix) + key;
    if (value)
        QV_TRY_STATUS(db_execute(guard, "INSERT OR REPLACE INTO app_config (key, value) VALUES (?1, ?2)",
                                 {SqlValue(row_key), SqlValue(*value)}));
    else
        QV_TRY_STATUS(db_execute(guard, "DELETE FROM app_config WHERE key = ?1", {SqlValue(row_key)}));
    return ok_status();
}

}  // namespace quorvel
