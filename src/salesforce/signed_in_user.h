// Who a connection is signed in as: the user id Salesforce's user-info endpoint gives for the
// connection's token, so that records this user created can be told from everyone else's.
#pragma once

#include "core/app_error.h"
#include "core/db_handle.h"
#include "salesforce/client.h"

#include <string>
#include <string_view>

namespace quorvel {

// The id of the signed-in user ("user_id" of /services/oauth2/userinfo); the demo connection's own user
// on "demo". "API_ERROR" when the org's answer holds no usable id, or the request's error.
Result<std::string> fetch_signed_in_user_id(const SalesforceEnv& env, const DbHandle& db,
                                            const std::string& connection_id);

// One text member of the connection's /services/oauth2/userinfo answer; "API_ERROR" naming `what` when
// the answer has no such text, or the request's error.
Result<std::string> fetch_userinfo_text(const SalesforceEnv& env, const DbHandle& db,
                                        const std::string& connection_id, std::string_view member,
                                        std::string_view what);

}  // namespace quorvel
