// The admin pool of a connection: a local snapshot of the org's users, accounts, contacts and
// opportunities for plain-language questions, one 'admin' pool per connection, never listed with the
// others. A rebuild builds the new pool beside the old one and replaces it only once it is complete,
// keeping its id, so a failed refresh keeps the old snapshot and what refers to the pool by id stays valid.
#pragma once

#include "core/app_error.h"
#include "core/db_handle.h"
#include "data_pool/pool_registry.h"
#include "view/related_view.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

inline constexpr const char* kAdminPoolName = "Admin data";
inline constexpr std::uint64_t kAdminObjectLimit = 20000;

// One object of the snapshot and its fields, in order.
struct AdminPoolObject {
    std::string object_name;
    std::vector<std::string> fields;
};

// ADMIN_POOL_OBJECTS: User, Account, Contact, Opportunity, in that order.
const std::vector<AdminPoolObject>& admin_pool_objects();

// "SELECT {fields joined by ', '} FROM {object} LIMIT 20000".
std::string admin_object_soql(const AdminPoolObject& object);

// What a build reaches besides the application database.
struct AdminPoolEnv {
    SoqlRunner run;  // the connection's queries, over all result pages
    // The describe of an object of the connection, which types its table's columns; without it the values
    // the org sent give the types.
    std::function<Result<DescribeResponse>(const std::string& object_name)> describe;
    std::function<Result<std::filesystem::path>()> pools_dir;
    std::function<std::int64_t()> now;  // Unix seconds
};

// What a build left out: a whole object (no field), or one field of an object, and why.
struct AdminLeftOut {
    std::string object_name;
    std::optional<std::string> field;
    std::string reason;  // Salesforce's words for a refused object
};

inline constexpr const char* kHiddenFieldReason = "not visible to your user";

struct AdminPoolBuild {
    DataPoolRow row;
    std::vector<AdminLeftOut> left_out;  // in the order of ADMIN_POOL_OBJECTS and their fields
};

// The row's JSON with "left_out": [{"object", "field" (null for the whole object), "reason"}].
nlohmann::ordered_json admin_pool_build_to_json(const AdminPoolBuild& build);

// The connection's admin pool, or nullopt when it has none or it cannot be read; the one error is DB_ERROR
// "DB lock poisoned".
Result<std::optional<DataPoolRow>> get_admin_pool(const DbHandle& db, const std::string& connection_id);

// The ids of every admin pool of the connection, on the locked database ("failed to find admin pool: {}"
// when the statement cannot be prepared, "failed to read admin pool: {}" while it runs).
Result<std::vector<std::string>> find_admin_pool_ids(sqlite3* db, const std::string& connection_id);

// Reads the objects in order. With a describe, each object is first described and queried only for the
// listed fields the describe shows the user; the others are left out as kHiddenFieldReason. An object the
// org refuses (is_query_refusal) is left out with the org's words. A lapsed session (SESSION_EXPIRED)
// stops the reading: before any object it is VALIDATION_ERROR "couldn't fetch any admin data from this
// org - check the connection" (as when no object could be read), after some it is that SESSION_EXPIRED
// error, since a smaller snapshot must not pass for a fresh one; the daily request limit, an outage, a
// request without an answer and every other failure end the build with that error, in Salesforce's
// words. Then builds the new pool beside the earlier one (the
// first earlier admin pool's id is kept), and under the pools' locks stores its row in place of every
// earlier admin row of the connection, swaps the file in and removes the other earlier files. Other
// failures: IO_ERROR "failed to create pools dir: {}", the database errors above, the builder's errors
// and INFERENCE_ERROR "pool build task failed: {}", IO_ERROR "failed to replace pool file: {}", DB_ERROR
// "failed to save admin pool: {}". After any of them the earlier admin pool is as it was.
Result<AdminPoolBuild> build_admin_pool(const AdminPoolEnv& env, const DbHandle& db,
                                        const std::string& connection_id);

}  // namespace quorvel
