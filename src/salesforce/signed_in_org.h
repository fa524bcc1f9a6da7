// Which org a connection is signed in to: the organization id Salesforce's user-info endpoint gives for the
// connection's token. A sandbox and its production org can hold the same record ids under one name, so a
// file is told apart from another org's by this id, not by the connection's name.
#pragma once

#include "core/app_error.h"
#include "core/db_handle.h"
#include "salesforce/client.h"

#include <string>

namespace quorvel {

// The id of the demo connection's org.
inline constexpr const char* kDemoOrgId = "00DDEMOORG000001";

// "organization_id" of /services/oauth2/userinfo; kDemoOrgId on "demo". "API_ERROR" when the org's answer
// names no organization, or the request's error.
Result<std::string> fetch_signed_in_org_id(const SalesforceEnv& env, const DbHandle& db,
                                           const std::string& connection_id);

}  // namespace quorvel
