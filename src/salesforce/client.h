// The request rules every Salesforce REST call follows: the REST base of an org, the bearer request with
// one forced token refresh after a 401, and how a lapsed session is recorded and announced.
#pragma once

#include "core/app_error.h"
#include "core/db_handle.h"
#include "core/events.h"
#include "core/http.h"
#include "platform/keyring.h"
#include "salesforce/records.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

inline constexpr const char* kApiVersion = "v62.0";
inline constexpr const char* kJsonMediaType = "application/json";

// What the Salesforce operations talk through; tests put a loopback client, a memory keyring and a
// fixed clock in here.
struct SalesforceEnv {
    std::shared_ptr<HttpClient> http;
    std::shared_ptr<CredentialStore> keyring;
    std::function<int64_t()> now;  // Unix seconds
    std::optional<AppHandle> app;  // where "connection:expired" goes; none: not announced
    // Sees every record the demo org is asked to write (the demo keeps nothing); none: not observed.
    std::function<void(const std::string& object_name, const std::vector<RecordJson>& records, bool update)>
        demo_write_observer;
    // Where the whole of a failed reply goes (its message carries only Salesforce's words); none: nowhere.
    std::function<void(std::string_view text)> diagnostics;
    // Waits before a request is sent again (a read Salesforce asked to retry shortly, a locked row); none:
    // the calling thread sleeps.
    std::function<void(std::chrono::milliseconds)> pause;
};

// Waits `how_long` through env.pause, or sleeps.
void pause_for(const SalesforceEnv& env, std::chrono::milliseconds how_long);

// The longest Retry-After a read is retried after; a longer one is told ("Salesforce asks to try again in
// N s").
inline constexpr std::chrono::seconds kShortRetryAfter{5};

// The whole seconds of a reply's Retry-After header when it gives them (not an HTTP date); none otherwise.
std::optional<std::int64_t> retry_after_seconds(const HttpResponse& response);

// The curl client with its default timeouts, this process's credential store, the system clock, the
// application handle stored at set-up and the diagnostics writer set-up installed.
SalesforceEnv default_salesforce_env();

// The diagnostics writer of every default env from now on (set-up installs the diagnostics log's).
void set_default_salesforce_diagnostics(std::function<void(std::string_view text)> writer);

// What one REST operation holds while it talks to one org.
struct ConnectionAuth {
    std::string instance_url;
    std::string access_token;
    DbHandle db;
    std::string connection_id;
};

// The text less every trailing "/".
std::string trim_trailing_slashes(std::string_view url);

// "{instance}/services/data/v62.0", the instance URL less its trailing "/" characters.
std::string api_base_url(std::string_view instance_url);

// An org address must be https; plain http only for loopback hosts (127.0.0.1, ::1, localhost).
// "VALIDATION_ERROR" otherwise.
Status validate_instance_url(std::string_view url);

// A plain http address of a loopback host, as validate_instance_url accepts it: an org on this machine.
bool is_loopback_http_url(std::string_view url);

// Makes the request for a given access token; called again with the new token after a 401.
using RequestBuilder = std::function<HttpRequest(const std::string& access_token)>;

// The request rule: bearer token and Accept JSON; a 401 leads to one forced refresh and one resend; a
// second 401 ends with "SESSION_EXPIRED". A GET answered 503 with a Retry-After of at most
// kShortRetryAfter is sent once more after that wait. Every other status is returned for the operation to
// handle.
Result<HttpResponse> send_authorized(const SalesforceEnv& env, ConnectionAuth& auth, const std::string& label,
                                     const RequestBuilder& build);
// The same rule for a request whose first attempt, with `auth`'s token, was already sent (a page asked
// for ahead of time): `first` is what env.http answered.
Result<HttpResponse> continue_authorized(const SalesforceEnv& env, ConnectionAuth& auth,
                                         const std::string& label, const RequestBuilder& build,
                                         Result<HttpResponse> first);

// A GET (no body) or a JSON-bodied request with the standard headers.
HttpRequest make_json_request(const std::string& method, const std::string& url, const std::string& token,
                              std::optional<std::string> body = std::nullopt);

// Marks the connection 'error', then announces "connection:expired" with the id; always "SESSION_EXPIRED".
AppError mark_session_expired(const SalesforceEnv& env, const DbHandle& db, const std::string& connection_id);

}  // namespace quorvel
