// Tokens of each connection: the bundle in the credential store, its migration from the older
// three-entry form, and usable access tokens, refreshed at the org's token endpoint under a
// per-connection lock so that parallel operations refresh once.
#pragma once

#include "core/app_error.h"
#include "core/db_handle.h"
#include "salesforce/client.h"
#include "salesforce/records.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace quorvel {

inline constexpr int64_t kRefreshMarginSeconds = 300;
inline constexpr int64_t kAssumedTokenLifetimeSeconds = 7200;

// Credential-store entries: "KEYCHAIN_ERROR" with the store's text on failure.
Result<std::string> keychain_get(CredentialStore& store, const std::string& key);
Status keychain_set(CredentialStore& store, const std::string& key, const std::string& secret);
Status keychain_delete(CredentialStore& store, const std::string& key);

// The four keys of a connection's tokens (the current one first).
std::string tokens_key(const std::string& connection_id);
std::vector<std::string> all_token_keys(const std::string& connection_id);

struct OAuthInfo {
    std::string instance_url;
    std::string client_id;
};
Result<OAuthInfo> load_connection_oauth_info(const DbHandle& db, const std::string& connection_id);

Result<TokenBundle> load_token_bundle(const SalesforceEnv& env, const std::string& connection_id);
Status store_token_bundle(const SalesforceEnv& env, const std::string& connection_id,
                          const TokenBundle& bundle);

// Stores the bundle made from a token reply; returns its expiry.
Result<int64_t> save_token_response(const SalesforceEnv& env, const std::string& connection_id,
                                    const TokenResponse& reply,
                                    const std::optional<std::string>& previous_refresh);

// Whether the connection has tokens this process can read (the bundle, the older entries, or a bundle the
// store refused and this process holds).
bool has_readable_tokens(CredentialStore& store, const std::string& connection_id);

// A usable access token (at least 300 s left), refreshed first when needed. Tokens that cannot be read
// fail with "SIGN_IN_NEEDED" and "{connection name} needs you to sign in again".
Result<ConnectionAuth> get_valid_token(const SalesforceEnv& env, const DbHandle& db,
                                       const std::string& connection_id);

// A replacement for a token Salesforce has just rejected.
Result<std::string> force_refresh_token(const SalesforceEnv& env, const DbHandle& db,
                                        const std::string& connection_id, const std::string& rejected_token);

// The "error" of an OAuth error reply ({"error": "invalid_grant", "error_description": ...}); none for any
// other body.
std::optional<std::string> oauth_error_of(const std::string& body);

// What a token endpoint answer that is no OAuth reply at all (an HTML error page, a 5xx) says:
// "Salesforce's sign-in service did not answer as expected ({status})".
std::string token_service_unexpected_text(int status);

// One refresh grant; stores its result. Only an OAuth refusal of the grant ("invalid_grant",
// "inactive_user", "inactive_org") marks the session expired ("SESSION_EXPIRED"); an answer that is no
// OAuth reply, or a busy endpoint, is "API_ERROR" with token_service_unexpected_text and changes nothing.
// Returns the new access token and its expiry.
Result<std::pair<std::string, int64_t>> refresh_access_token(const SalesforceEnv& env, const DbHandle& db,
                                                             const std::string& connection_id,
                                                             const std::string& instance_url,
                                                             const std::string& client_id,
                                                             const std::string& refresh_token);

// Drops a bundle this process still holds because the credential store refused it, so that tokens
// removed from the store are not used again.
void forget_unsaved_tokens(const std::string& connection_id);

// Parses a signed 64-bit decimal: optional sign, at least one digit, nothing else, no overflow.
std::optional<int64_t> parse_i64_decimal(std::string_view text);

}  // namespace quorvel
