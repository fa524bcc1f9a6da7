// Request rules of the Salesforce REST client.
#include "salesforce/client.h"

#include "core/ascii_case.h"
#include "core/clock.h"
#include "core/global_app.h"
#include "core/runtime.h"
#include "core/sqlite.h"
#include "salesforce/auth.h"

#include <cctype>
#include <mutex>
#include <optional>
#include <thread>

namespace quorvel {

namespace {

struct DefaultDiagnostics {
    std::mutex mutex;
    std::function<void(std::string_view)> writer;
};

// Never destroyed: a task may still build an env while static objects are torn down at exit.
DefaultDiagnostics& default_diagnostics() {
    static auto* state = new DefaultDiagnostics();
    return *state;
}

}  // namespace

SalesforceEnv default_salesforce_env() {
    SalesforceEnv env;
    env.http = make_curl_http_client();
    env.keyring = process_credential_store();
    env.now = [] { return now_unix_seconds(); };
    env.app = global_app_handle();
    {
        auto& state = default_diagnostics();
        std::lock_guard lock(state.mutex);
        env.diagnostics = state.writer;
    }
    return env;
}

void set_default_salesforce_diagnostics(std::function<void(std::string_view text)> writer) {
    auto& state = default_diagnostics();
    std::lock_guard lock(state.mutex);
    state.writer = std::move(writer);
}

std::string trim_trailing_slashes(std::string_view url) {
    while (!url.empty() && url.back() == '/')
        url.remove_suffix(1);
    return std::string(url);
}

std::string api_base_url(std::string_view instance_url) {
    return trim_trailing_slashes(instance_url) + "/services/data/" + kApiVersion;
}

namespace {

AppError bad_instance_url() {
    return make_app_error(codes::kValidation,
                          "The instance URL must be an https:// address (plain http:// is accepted only for "
                          "127.0.0.1, ::1 and localhost).");
}

struct UrlHost {
    std::string scheme;  // lower case
    std::string_view host;
};

// The scheme and host of an http(s) address with no credentials, no control characters or spaces and a
// numeric port if any; nothing otherwise.
std::optional<UrlHost> http_url_host(std::string_view url) {
    for (unsigned char c : url)
        if (c <= 0x20 || c == 0x7f) return std::nullopt;
    auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return std::nullopt;
    std::string scheme = ascii_lowered(url.substr(0, scheme_end));
    if (scheme != "https" && scheme != "http") return std::nullopt;
    std::string_view rest = url.substr(scheme_end + 3);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    // Credentials in the address would hide the real host.
    if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;
    std::string_view host;
    std::string_view port;
    if (authority.front() == '[') {
        auto close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = authority.substr(1, close - 1);
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return std::nullopt;
            port = after.substr(1);
        }
    } else {
        auto colon = authority.find(':');
        host = authority.substr(0, colon);
        if (colon != std::string_view::npos) port = authority.substr(colon + 1);
    }
    if (host.empty()) return std::nullopt;
    for (char c : port)
        if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    return UrlHost{std::move(scheme), host};
}

bool is_loopback_host(std::string_view host) {
    std::string h = ascii_lowered(host);
    return h == "127.0.0.1" || h == "::1" || h == "localhost";
}

}  // namespace

Status validate_instance_url(std::string_view url) {
    auto parsed = http_url_host(url);
    if (!parsed) return bad_instance_url();
    if (parsed->scheme == "http" && !is_loopback_host(parsed->host)) return bad_instance_url();
    return ok_status();
}

bool is_loopback_http_url(std::string_view url) {
    auto parsed = http_url_host(url);
    return parsed && parsed->scheme == "http" && is_loopback_host(parsed->host);
}

HttpRequest make_json_request(const std::string& method, const std::string& url, const std::string& token,
                              std::optional<std::string> body) {
    HttpRequest request;
    request.method = method;
    request.url = url;
    add_bearer_auth(request, token);
    if (body) add_request_header(request, "Content-Type", kJsonMediaType);
    add_request_header(request, "Accept", kJsonMediaType);
    // Compressing costs both ends more time than it saves when the org is on this machine (the loopback
    // test and benchmark orgs); a real org is reached over https and keeps the client's gzip.
    if (is_loopback_http_url(url)) add_request_header(request, "Accept-Encoding", "identity");
    request.body = std::move(body);
    return request;
}

namespace {

// The request `build` makes, aimed at the org's address as `auth` now holds it: a token refresh may have
// moved the org (a My Domain change) after the operation made its URLs. Every REST path lies under
// "/services/", so what comes before it is the org's address.
HttpRequest on_current_instance(const ConnectionAuth& auth, const RequestBuilder& build,
                                const std::string& token) {
    HttpRequest request = build(token);
    const std::string instance = trim_trailing_slashes(auth.instance_url);
    if (request.url.starts_with(instance + "/")) return request;
    const auto services = request.url.find("/services/");
    if (services == std::string::npos || instance.empty()) return request;
    request.url = instance + request.url.substr(services);
    return request;
}

// After a refresh: the address the row now holds, which the token reply may have changed.
void follow_moved_instance(const DbHandle& db, ConnectionAuth& auth) {
    auto info = load_connection_oauth_info(db, auth.connection_id);
    if (info.ok()) auth.instance_url = std::move(info->instance_url);
}

}  // namespace

void pause_for(const SalesforceEnv& env, std::chrono::milliseconds how_long) {
    if (env.pause) {
        env.pause(how_long);
        return;
    }
    ParkedThread parked;
    std::this_thread::sleep_for(how_long);
}

std::optional<std::int64_t> retry_after_seconds(const HttpResponse& response) {
    const auto value = response.header("Retry-After");
    if (!value || value->empty() || value->size() > 9) return std::nullopt;
    std::int64_t seconds = 0;
    for (char c : *value) {
        if (c < '0' || c > '9') return std::nullopt;
        seconds = seconds * 10 + (c - '0');
    }
    return seconds;
}

Result<HttpResponse> send_authorized(const SalesforceEnv& env, ConnectionAuth& auth, const std::string& label,
                                     const RequestBuilder& build) {
    return continue_authorized(env, auth, label, build,
                               env.http->send(on_current_instance(auth, build, auth.access_token)));
}

namespace {

Result<HttpResponse> within_session(const SalesforceEnv& env, ConnectionAuth& auth, const std::string& label,
                                    const RequestBuilder& build, Result<HttpResponse> answered);

}  // namespace

Result<HttpResponse> continue_authorized(const SalesforceEnv& env, ConnectionAuth& auth,
                                         const std::string& label, const RequestBuilder& build,
                                         Result<HttpResponse> answered) {
    QV_TRY_ASSIGN(HttpResponse reply, within_session(env, auth, label, build, std::move(answered)));
    // Salesforce asks a busy client to come back after Retry-After; a read is safe to send again, a write
    // is not (it may have been made).
    if (reply.status != 503) return reply;
    const auto wait = retry_after_seconds(reply);
    if (!wait || *wait > kShortRetryAfter.count() || build(auth.access_token).method != "GET") return reply;
    pause_for(env, std::chrono::seconds(*wait));
    return within_session(env, auth, label, build,
                          env.http->send(on_current_instance(auth, build, auth.access_token)));
}

namespace {

Result<HttpResponse> within_session(const SalesforceEnv& env, ConnectionAuth& auth, const std::string& label,
                                    const RequestBuilder& build, Result<HttpResponse> answered) {
    auto checked = [&](Result<HttpResponse> response) -> Result<HttpResponse> {
        if (!response.ok())
            return make_app_error_owned(codes::kApi, label + " request failed: " + response.error().message);
        return response;
    };
    auto send = [&](const std::string& token) {
        return checked(env.http->send(on_current_instance(auth, build, token)));
    };
    QV_TRY_ASSIGN(HttpResponse first, checked(std::move(answered)));
    if (first.status != 401) return first;

    QV_TRY_ASSIGN(std::string token,
                  force_refresh_token(env, auth.db, auth.connection_id, auth.access_token));
    auth.access_token = std::move(token);
    follow_moved_instance(auth.db, auth);
    QV_TRY_ASSIGN(HttpResponse second, send(auth.access_token));
    if (second.status == 401) return mark_session_expired(env, auth.db, auth.connection_id);
    return second;
}

}  // namespace

AppError mark_session_expired(const SalesforceEnv& env, const DbHandle& db,
                              const std::string& connection_id) {
    std::string message = "Salesforce has signed out this org. Reconnect it to carry on.";
    // The row changes before the event goes out, so a page that re-reads on the event sees 'error'.
    if (auto guard = lock_db(db); guard.ok()) {
        int64_t now = env.now ? env.now() : now_unix_seconds();
        (void)db_execute(*guard, "UPDATE connections SET status = 'error', updated_at = ?1 WHERE id = ?2",
                         {SqlValue(now), SqlValue(connection_id)});
        std::optional<std::string> name;
        auto status = db_query(*guard, "SELECT name FROM connections WHERE id = ?1",
                               {SqlValue(connection_id)}, [&](Statement& row) {
                                   name = row.column_optional_text(0);
                                   return false;
                               });
        if (status.ok() && name)
            message = "Salesforce has signed out \"" + *name + "\". Reconnect it to carry on.";
    }
    if (env.app) (void)emit_str_event(*env.app, "connection:expired", connection_id);
    return make_app_error_owned(codes::kSessionExpired, std::move(message));
}

}  // namespace quorvel
