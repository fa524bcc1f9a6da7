// The library of saved SOQL queries: the rows of `saved_queries`, every statement on them, and the
// `SavedQuery` record the front end receives.
#pragma once

#include "core/app_error.h"
#include "core/db_handle.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

struct SavedQuery {
    std::string id;
    std::string name;
    std::optional<std::string> connection_id;
    std::string soql_text;
    std::optional<std::string> object_name;
    std::optional<std::int64_t> last_run;
    std::optional<std::int64_t> last_record_count;
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;
    bool operator==(const SavedQuery&) const = default;
};

// The nine members in declaration order; absent values as null.
nlohmann::ordered_json saved_query_to_json(const SavedQuery& query);

// Newest change first; only that connection's rows when `connection_id` is given.
Result<std::vector<SavedQuery>> list_saved_queries(const DbHandle& db,
                                                   const std::optional<std::string>& connection_id);

// Inserts a new row (a fresh version-4 id, `now` as both times) and answers it as written; NOT_FOUND
// naming the connection when no connection has that id.
Result<SavedQuery> save_query(const DbHandle& db, const std::string& name, const std::string& connection_id,
                              const std::string& soql_text, const std::optional<std::string>& object_name,
                              std::int64_t now);

// Replaces each given column (stamping `updated_at` with `now`) and answers the row as stored.
// "DB_ERROR" / "Query returned no rows" when the id names no row.
Result<SavedQuery> update_saved_query(const DbHandle& db, const std::string& id,
                                      const std::optional<std::string>& name,
                                      const std::optional<std::string>& soql_text,
                                      const std::optional<std::string>& object_name, std::int64_t now);

// NOT_FOUND when the id names no row.
Status delete_saved_query(const DbHandle& db, const std::string& id);

// Records a run of the saved query: its time and the number of records fetched. Only a poisoned lock
// fails; a failing statement or an unknown id is ignored.
Status stamp_saved_query_run(const DbHandle& db, const std::string& id, std::uint64_t fetched_count,
                             std::int64_t now);

}  // namespace quorvel
