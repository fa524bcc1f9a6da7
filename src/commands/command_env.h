// What command bodies take from their context to reach the database and Salesforce.
#pragma once

#include "core/db_handle.h"
#include "lib/command_table.h"
#include "salesforce/client.h"

namespace quorvel {

inline const DbHandle& db_of(const CommandContext& ctx) {
    return *ctx.state<DbHandle>();
}

// The default Salesforce environment, announcing a lapsed session to this command's window.
inline SalesforceEnv env_for(const CommandContext& ctx) {
    SalesforceEnv env = default_salesforce_env();
    if (ctx.app().events) env.app = ctx.app();
    return env;
}

}  // namespace quorvel
