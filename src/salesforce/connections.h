// The org connections the user has added: listing, adding, editing, signing out and removing them with
// everything that hangs off them (rows of other tables, pool files and the stored tokens).
#pragma once

#include "core/app_error.h"
#include "core/db_handle.h"
#include "platform/keyring.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

struct ConnectionRow {
    std::string id;
    std::string name;
    std::string type;
    std::optional<std::string> instance_url;
    std::optional<std::string> client_id;
    std::optional<std::string> username;
    std::string status;
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;
    std::optional<std::int64_t> last_tested;
};

nlohmann::ordered_json connection_row_to_json(const ConnectionRow& row);

// The list as the front end reads it: each row's members, then "needs_sign_in", true for a 'connected'
// row other than the demo org whose tokens cannot be read (the keyring was cleared or is locked, or kept
// them in memory only before this start).
nlohmann::ordered_json connection_list_to_json(CredentialStore& store,
                                               const std::vector<ConnectionRow>& rows);

// What a removed connection's pools need beyond their rows, given by the layer that knows pools (the
// commands): `hold` keeps the pools from being built or swapped until the value it answers goes, and
// `remove_files` deletes their files once their rows are gone (its failure is the delete's). Either may
// be empty: nothing is then held, or no file removed.
struct ConnectionPoolFiles {
    std::function<std::shared_ptr<void>(const std::vector<std::string>& pool_ids)> hold;
    std::function<Status(const std::vector<std::string>& pool_ids)> remove_files;
};

// What the connection commands work with; tests put a memory keyring, a fixed clock and their own
// pool files in here.
struct ConnectionsEnv {
    std::shared_ptr<CredentialStore> keyring;
    std::function<std::int64_t()> now;
    ConnectionPoolFiles pool_files;
    // Lets the dashboards drop every metric that reads one of the removed pools; called with the
    // database lock held.
    std::function<Status(sqlite3*, const std::vector<std::string>&)> prune_dashboard_pools;
};

Result<std::vector<ConnectionRow>> list_connections(const DbHandle& db);

// Answers the row as inserted. A non-empty instance URL must be an org address (https, or plain http
// for loopback hosts only), since tokens are sent there.
Result<ConnectionRow> create_connection(const ConnectionsEnv& env, const DbHandle& db,
                                        const std::string& name, const std::string& instance_url,
                                        const std::string& client_id);

// Each given member is written; a given instance URL or consumer key makes the status 'untested', and
// one that differs from the stored value removes the stored tokens first, so tokens never go to a host
// or app they were not issued for.
Result<ConnectionRow> update_connection(const ConnectionsEnv& env, const DbHandle& db, const std::string& id,
                                        const std::optional<std::string>& name,
                                        const std::optional<std::string>& instance_url,
                                        const std::optional<std::string>& client_id);

Status disconnect_connection(const ConnectionsEnv& env, const DbHandle& db, const std::string& connection_id);

Status delete_connection(const ConnectionsEnv& env, const DbHandle& db, const std::string& id);

// The current token entry must go (a missing one counts as gone); the three older entries are removed
// as far as possible.
Status remove_connection_tokens(CredentialStore& store, const std::string& connection_id);

}  // namespace quorvel
