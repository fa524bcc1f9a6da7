// The browser sign-in flow: the cancel signal, the authorize address, the code exchange, the user-info
// lookup and the final record of the tokens and the row. The listener and the proof key have files of
// their own.
#include "salesforce/oauth.h"

#include "core/events.h"
#include "core/http.h"
#include "core/sqlite.h"
#include "salesforce/auth.h"
#include "salesforce/connections.h"
#include "salesforce/oauth_pages.h"
#include "salesforce/records_json.h"
#include "salesforce/reply_words.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quorvel {

void cancel_oauth(CancelHandle& handle) {
    std::optional<CancelSender> taken;
    std::lock_guard lock(handle.mutex);
    taken.swap(handle.signal);
    // `taken` goes out of scope here, which fires it.
}

namespace {

Result<std::pair<CancelSender, CancelReceiver>> make_cancel_channel() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return make_app_error_owned(
            codes::kAuth, std::string("Could not create the cancel signal: ") + std::strerror(errno));
    return std::make_pair(CancelSender(fds[1]), CancelReceiver(fds[0]));
}

struct UserInfo {
    std::optional<std::string> name, email, preferred_username;
};

std::string signed_in_name(const SalesforceEnv& env, const std::string& base_url,
                           const std::string& access_token) {
    const std::string unknown = "Unknown";
    HttpRequest request;
    request.url = base_url + "/services/oauth2/userinfo";
    request.total_timeout = kTokenCallTimeout;
    add_bearer_auth(request, access_token);
    auto response = env.http->send(request);
    if (!response.ok()) return unknown;
    auto body = nlohmann::json::parse(response->body, nullptr, false);
    if (!body.is_object()) return unknown;
    UserInfo info;
    for (auto [key, slot] : {std::pair{"name", &info.name}, std::pair{"email", &info.email},
                             std::pair{"preferred_username", &info.preferred_username}}) {
        auto it = body.find(key);
        if (it == body.end() || it->is_null()) continue;
        if (!it->is_string()) return unknown;  // the reply does not have the expected shape
        *slot = it->get<std::string>();
    }
    if (info.preferred_username) return *info.preferred_username;
    if (info.email) return *info.email;
    if (info.name) return *info.name;
    return unknown;
}

Result<TokenResponse> exchange_code(const SalesforceEnv& env, const std::string& sign_in_base,
                                    const std::string& client_id, const std::string& code,
                                    const std::string& redirect_uri, const std::string& verifier) {
    HttpRequest request;
    request.method = "POST";
    request.url = sign_in_base + "/services/oauth2/token";
    request.total_timeout = kTokenCallTimeout;
    set_form_body(request, {{"grant_type", "authorization_code"},
                            {"client_id", client_id},
                            {"code", code},
                            {"redirect_uri", redirect_uri},
                            {"code_verifier", verifier}});
    auto response = env.http->send(request);
    if (!response.ok())
        return make_app_error_owned(codes::kAuth,
                                    "Token exchange request failed: " + response.error().message);
    if (response->status < 200 || response->status > 299) {
        // An HTML page or a failing endpoint is not Salesforce refusing the sign-in.
        if (!oauth_error_of(response->body))
            return make_app_error_owned(codes::kAuth, token_service_unexpected_text(response->status));
        return make_app_error_owned(codes::kAuth, "Token exchange failed: " + reply_words(*response, true));
    }
    auto reply = parse_token_response(response->body);
    if (!reply.ok())
        return make_app_error_owned(codes::kAuth, "Token parse failed: " + reply.error().message);
    return reply;
}

// Marks the row signed in and stores the tokens in one step under the database lock: a row that is gone
// (deleted while the browser was open) gets no tokens, and a store that refuses leaves the row as it was.
// The sign-in has just read the user's identity with the new session, which tests the connection as a
// test would, so the row says when.
Status record_sign_in(const SalesforceEnv& env, const DbHandle& db, const std::string& connection_id,
                      const TokenResponse& reply, const std::string& username, const std::string& base_url) {
    QV_TRY_ASSIGN(auto guard, lock_db(db));
    QV_TRY_STATUS(db_execute(guard, "BEGIN IMMEDIATE"));
    auto rollback = [&] { (void)db_execute(guard, "ROLLBACK"); };
    auto changed =
        db_execute(guard,
                   "UPDATE connections SET username = ?1, instance_url = ?2, status = 'connected', "
                   "updated_at = ?3, last_tested = ?3 WHERE id = ?4",
                   {SqlValue(username), SqlValue(base_url), SqlValue(env.now()), SqlValue(connection_id)});
    if (!changed.ok()) {
        rollback();
        return std::move(changed).error();
    }
    if (*changed == 0) {
        rollback();
        return make_app_error(codes::kAuth,
                              "The connection was deleted while signing in; nothing was stored.");
    }
    auto stored = save_token_response(env, connection_id, reply, std::nullopt);
    if (!stored.ok()) {
        // Not kept in memory either: the row does not point at this org.
        forget_unsaved_tokens(connection_id);
        rollback();
        return std::move(stored).error();
    }
    auto committed = db_execute(guard, "COMMIT");
    if (!committed.ok()) {
        rollback();
        (void)remove_connection_tokens(*env.keyring, connection_id);
        return std::move(committed).error();
    }
    return ok_status();
}

}  // namespace

std::string oauth_redirect_uri(int port) {
    return "http://localhost:" + std::to_string(port) + "/callback";
}

std::string build_authorize_url(std::string_view sign_in_base, std::string_view client_id,
                                std::string_view redirect_uri, std::string_view challenge,
                                std::string_view state) {
    return std::string(sign_in_base) +
           "/services/oauth2/authorize?response_type=code&client_id=" + form_urlencode(client_id) +
           "&redirect_uri=" + form_urlencode(redirect_uri) + "&code_challenge=" + std::string(challenge) +
           "&code_challenge_method=S256&state=" + std::string(state);
}

Result<std::string> start_salesforce_oauth(const SalesforceEnv& env, const DbHandle& db, CancelHandle& cancel,
                                           const OAuthOptions& options, const std::string& connection_id,
                                           const std::string& instance_url, const std::string& client_id) {
    const std::string sign_in_base = trim_trailing_slashes(instance_url);
    // The code and its verifier go to this address: never over plain http to another machine.
    QV_TRY_STATUS(validate_instance_url(sign_in_base));

    PkceValues pkce = make_pkce_values();
    QV_TRY_ASSIGN(CallbackListeners listeners, bind_listener(options.port));
    const std::string redirect_uri = oauth_redirect_uri(options.port);
    const std::string authorize_url =
        build_authorize_url(sign_in_base, client_id, redirect_uri, pkce.challenge, pkce.state);

    QV_TRY_ASSIGN(auto channel, make_cancel_channel());
    {
        std::lock_guard lock(cancel.mutex);
        cancel.signal = std::move(channel.first);
    }
    if (env.app) (void)emit_string_event(*env.app, "oauth_url_ready", authorize_url);
    if (!options.open_browser)
        return make_app_error(codes::kAuth, "Failed to open browser: no browser opener is available");
    if (auto opened = options.open_browser(authorize_url); !opened.ok())
        return make_app_error_owned(codes::kAuth, "Failed to open browser: " + opened.error().message);

    CallbackOutcome outcome = wait_for_callback(std::move(listeners), channel.second.fd(), pkce.state,
                                                std::chrono::steady_clock::now() + options.deadline);
    if (outcome.failure) {
        answer_and_close(outcome.client, false, kStatusBadRequest);
        return std::move(*outcome.failure);
    }
    {
        std::lock_guard lock(cancel.mutex);
        cancel.signal.reset();
    }

    // The browser waits for its page until the outcome is known, so that it tells the truth.
    auto finish = [&](Result<std::string> result) {
        answer_and_close(outcome.client, result.ok(), result.ok() ? kStatusOk : kStatusBadRequest);
        return result;
    };
    auto reply = exchange_code(env, sign_in_base, client_id, outcome.code, redirect_uri, pkce.verifier);
    if (!reply.ok()) return finish(std::move(reply).error());
    const std::string base_url = trim_trailing_slashes(reply->instance_url);
    if (auto valid = validate_instance_url(base_url); !valid.ok())
        return finish(make_app_error_owned(
            codes::kAuth, "Salesforce named an unusable instance URL: " + valid.error().message));
    const std::string username = signed_in_name(env, base_url, reply->access_token);
    if (auto recorded = record_sign_in(env, db, connection_id, *reply, username, base_url); !recorded.ok())
        return finish(std::move(recorded).error());
    return finish(username);
}

}  // namespace quorvel
