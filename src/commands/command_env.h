// What command bodies take from their context to reach the database and Salesforce.
#pragma once

#include "core/db_handle.h"
#include "core/file_write.h"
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

// The optional "replace" argument of a command that writes a file the user named: true once the page has
// asked the user and they agreed to replace a file already there; absent or false never replaces one.
inline const char* const kReplaceArgument = "replace";
inline WhenExists when_exists_of(const CommandContext& ctx) {
    const bool replace = !ctx.json(kReplaceArgument).is_null() && ctx.boolean(kReplaceArgument);
    return replace ? WhenExists::Replace : WhenExists::Refuse;
}

}  // namespace quorvel
