// Token lifecycle: the credential-store bundle, its migration, and refreshes serialised per connection.
#include "salesforce/auth.h"

#include "core/runtime.h"
#include "core/sqlite.h"
#include "salesforce/records_json.h"
#include "salesforce/reply_words.h"

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <functional>
#include <limits>
#include <map>

namespace quorvel {

namespace {

// The result of the last successful refresh of one connection.
struct RefreshedToken {
    std::string refresh_token;  // the one sent to obtain it
    std::string access_token;
    int64_t expiry_epoch = 0;
};

// One refresh grant under way for a connection. Callers that arrive meanwhile with the same refresh
// token wait for it and take its outcome, success or failure, instead of asking again after it.
struct RefreshFlight {
    std::string refresh_token;  // the one sent
    // Set when the grant has ended; all guarded by the entry's mutex.
    bool done = false;
    std::optional<AppError> failure;
    std::string access_token;
};

struct TokenLockEntry {
    // Guards `last` and `flight`. Held only to look at or change them, never across a request: a caller
    // that finds a refresh under way waits on `flight_ended`, its thread parked meanwhile, so that no
    // number of waiters holds up the pool's other work.
    std::mutex mutex;
    std::condition_variable flight_ended;
    std::optional<RefreshedToken> last;
    std::shared_ptr<RefreshFlight> flight;  // the refresh under way; at most one per connection

    // A bundle the token endpoint issued but the credential store refused: kept for this process so a
    // rotated refresh token is never lost, and written again on the next use.
    std::mutex unsaved_mutex;
    std::optional<TokenBundle> unsaved;
};

std::shared_ptr<TokenLockEntry> token_lock_for(const std::string& connection_id) {
    static std::mutex map_mutex;
    static auto* locks = new std::map<std::string, std::shared_ptr<TokenLockEntry>>();
    std::lock_guard lock(map_mutex);
    auto& entry = (*locks)[connection_id];
    if (!entry) entry = std::make_shared<TokenLockEntry>();
    return entry;
}

std::string key_for(const std::string& connection_id, const char* suffix) {
    return connection_id + ":" + suffix;
}

int64_t now_of(const SalesforceEnv& env) {
    return env.now();
}

// The unsaved in-memory bundle when there is one (stored again if the store now takes it), else the
// credential store's.
Result<TokenBundle> current_bundle(const SalesforceEnv& env, const std::string& connection_id) {
    auto entry = token_lock_for(connection_id);
    {
        std::lock_guard lock(entry->unsaved_mutex);
        if (entry->unsaved) {
            TokenBundle bundle = *entry->unsaved;
            if (store_token_bundle(env, connection_id, bundle).ok()) entry->unsaved.reset();
            return bundle;
        }
    }
    return load_token_bundle(env, connection_id);
}

// The tokens of the connection cannot be read: the keyring was cleared or is locked, or it kept them in
// memory only and the process started again. The keyring's own words (which name the entry) go to the
// diagnostics log; the user is told what to do.
AppError sign_in_needed(const SalesforceEnv& env, const DbHandle& db, const std::string& connection_id,
                        const AppError& unreadable) {
    if (env.diagnostics) env.diagnostics("tokens of a connection could not be read: " + unreadable.message);
    std::optional<std::string> name;
    if (auto guard = lock_db(db); guard.ok())
        (void)db_query(*guard, "SELECT name FROM connections WHERE id = ?1", {SqlValue(connection_id)},
                       [&](Statement& row) {
                           name = row.column_optional_text(0);
                           return false;
                       });
    return make_app_error_owned(
        codes::kSignInNeeded,
        (name && !name->empty() ? *name : std::string("This org")) + " needs you to sign in again");
}

// The tokens, or sign_in_needed when the credential store has none that can be read.
Result<TokenBundle> readable_bundle(const SalesforceEnv& env, const DbHandle& db,
                                    const std::string& connection_id) {
    auto bundle = current_bundle(env, connection_id);
    if (!bundle.ok() && bundle.error().code == codes::kKeychain)
        return sign_in_needed(env, db, connection_id, bundle.error());
    return bundle;
}

bool is_transient_status(int status) {
    return status == 408 || status == 429 || (status >= 500 && status <= 599);
}

// The refusals after which only a new sign-in brings the session back.
bool is_signed_out_error(const std::string& error) {
    return error == "invalid_grant" || error == "inactive_user" || error == "inactive_org";
}

// A token reply names the org's current address: after a My Domain change the old host no longer takes
// the new token, so the row follows the reply. An address the sign-in would refuse is not adopted.
void adopt_instance_url(const SalesforceEnv& env, const DbHandle& db, const std::string& connection_id,
                        const std::string& stored, const std::string& replied) {
    const std::string named = trim_trailing_slashes(replied);
    if (named.empty() || named == trim_trailing_slashes(stored)) return;
    if (!validate_instance_url(named).ok()) {
        if (env.diagnostics)
            env.diagnostics(
                "token refresh: the reply named an unusable instance URL; the stored one is kept");
        return;
    }
    auto guard = lock_db(db);
    if (!guard.ok()) return;
    (void)db_execute(*guard, "UPDATE connections SET instance_url = ?1, updated_at = ?2 WHERE id = ?3",
                     {SqlValue(named), SqlValue(env.now()), SqlValue(connection_id)});
}

}  // namespace

std::optional<std::string> oauth_error_of(const std::string& body) {
    const auto reply = nlohmann::json::parse(body, nullptr, false);
    if (!reply.is_object()) return std::nullopt;
    auto it = reply.find("error");
    if (it == reply.end() || !it->is_string() || it->get_ref<const std::string&>().empty())
        return std::nullopt;
    return it->get<std::string>();
}

std::string token_service_unexpected_text(int status) {
    return "Salesforce's sign-in service did not answer as expected (" + status_text(status) + ")";
}

std::string tokens_key(const std::string& connection_id) {
    return key_for(connection_id, "tokens");
}

bool has_readable_tokens(CredentialStore& store, const std::string& connection_id) {
    {
        auto entry = token_lock_for(connection_id);
        std::lock_guard lock(entry->unsaved_mutex);
        if (entry->unsaved) return true;
    }
    if (auto text = keychain_get(store, tokens_key(connection_id)); text.ok())
        return parse_token_bundle(*text).ok();
    return keychain_get(store, key_for(connection_id, "access_token")).ok();
}

void forget_unsaved_tokens(const std::string& connection_id) {
    auto entry = token_lock_for(connection_id);
    std::lock_guard lock(entry->unsaved_mutex);
    entry->unsaved.reset();
}

std::vector<std::string> all_token_keys(const std::string& connection_id) {
    return {key_for(connection_id, "tokens"), key_for(connection_id, "access_token"),
            key_for(connection_id, "refresh_token"), key_for(connection_id, "token_expiry")};
}

Result<std::string> keychain_get(CredentialStore& store, const std::string& key) {
    auto secret = store.get(key);
    if (!secret.ok())
        return make_app_error_owned(codes::kKeychain,
                                    "secret not found for '" + key + "': " + secret.error().message);
    if (!secret.value())
        return make_app_error_owned(codes::kKeychain,
                                    "secret not found for '" + key + "': no matching entry in the keyring");
    return std::move(*secret.value());
}

Status keychain_set(CredentialStore& store, const std::string& key, const std::string& secret) {
    auto status = store.set(key, secret);
    if (!status.ok()) return make_app_error(codes::kKeychain, status.error().message);
    return ok_status();
}

Status keychain_delete(CredentialStore& store, const std::string& key) {
    auto status = store.remove(key);
    if (!status.ok()) return make_app_error(codes::kKeychain, status.error().message);
    return ok_status();
}

std::optional<int64_t> parse_i64_decimal(std::string_view text) {
    size_t pos = 0;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
    if (pos == text.size()) return std::nullopt;
    // Accumulate negatively so that the minimum value fits.
    int64_t value = 0;
    for (; pos < text.size(); ++pos) {
        char c = text[pos];
        if (c < '0' || c > '9') return std::nullopt;
        if (__builtin_mul_overflow(value, 10, &value)) return std::nullopt;
        if (__builtin_sub_overflow(value, c - '0', &value)) return std::nullopt;
    }
    if (negative) return value;
    if (value == std::numeric_limits<int64_t>::min()) return std::nullopt;
    return -value;
}

Result<OAuthInfo> load_connection_oauth_info(const DbHandle& db, const std::string& connection_id) {
    std::optional<std::string> instance_url, client_id;
    bool found = false;
    {
        QV_TRY_ASSIGN(auto guard, lock_db(db));
        QV_TRY_STATUS(db_query(guard, "SELECT instance_url, client_id FROM connections WHERE id = ?1",
                               {SqlValue(connection_id)}, [&](Statement& row) {
                                   found = true;
                                   instance_url = row.column_optional_text(0);
                                   client_id = row.column_optional_text(1);
                                   return false;
                               }));
    }
    if (!found) return make_app_error(codes::kDb, "Query returned no rows");
    if (!instance_url) return make_app_error(codes::kAuth, "No instance URL stored");
    if (!client_id) return make_app_error(codes::kAuth, "No client ID stored");
    QV_TRY_STATUS(validate_instance_url(*instance_url));
    return OAuthInfo{std::move(*instance_url), std::move(*client_id)};
}

Status store_token_bundle(const SalesforceEnv& env, const std::string& connection_id,
                          const TokenBundle& bundle) {
    std::string text;
    try {
        text = token_bundle_to_json_text(bundle);
    } catch (const std::exception& e) {
        return make_app_error_owned(codes::kKeychain, std::string("Failed to serialise tokens: ") + e.what());
    }
    return keychain_set(*env.keyring, tokens_key(connection_id), text);
}

Result<TokenBundle> load_token_bundle(const SalesforceEnv& env, const std::string& connection_id) {
    CredentialStore& store = *env.keyring;
    if (auto text = keychain_get(store, tokens_key(connection_id)); text.ok()) {
        auto bundle = parse_token_bundle(*text);
        if (!bundle.ok())
            return make_app_error_owned(codes::kKeychain,
                                        "Failed to parse token bundle: " + bundle.error().message);
        return bundle;
    }
    // The older form: three separate entries, moved into one bundle on first use.
    TokenBundle bundle;
    QV_TRY_ASSIGN(bundle.access_token, keychain_get(store, key_for(connection_id, "access_token")));
    if (auto refresh = keychain_get(store, key_for(connection_id, "refresh_token")); refresh.ok())
        bundle.refresh_token = std::move(*refresh);
    if (auto expiry = keychain_get(store, key_for(connection_id, "token_expiry")); expiry.ok())
        bundle.expiry_epoch = parse_i64_decimal(*expiry);
    // The older entries go only once the bundle is safely stored; otherwise they are read again next time.
    if (store_token_bundle(env, connection_id, bundle).ok()) {
        for (const char* suffix : {"access_token", "refresh_token", "token_expiry"})
            (void)keychain_delete(store, key_for(connection_id, suffix));
    }
    return bundle;
}

Result<int64_t> save_token_response(const SalesforceEnv& env, const std::string& connection_id,
                                    const TokenResponse& reply,
                                    const std::optional<std::string>& previous_refresh) {
    int64_t expiry = 0;
    std::optional<int64_t> issued = reply.issued_at ? parse_i64_decimal(*reply.issued_at) : std::nullopt;
    if (issued) {
        int64_t lifetime = kAssumedTokenLifetimeSeconds;
        if (reply.expires_in) {
            lifetime = *reply.expires_in > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                           ? std::numeric_limits<int64_t>::max()
                           : static_cast<int64_t>(*reply.expires_in);
        }
        if (__builtin_add_overflow(*issued / 1000, lifetime, &expiry))
            expiry = std::numeric_limits<int64_t>::max();
    } else {
        expiry = now_of(env) + kAssumedTokenLifetimeSeconds;
    }
    TokenBundle bundle;
    bundle.access_token = reply.access_token;
    bundle.refresh_token = reply.refresh_token ? reply.refresh_token : previous_refresh;
    bundle.expiry_epoch = expiry;
    auto stored = store_token_bundle(env, connection_id, bundle);
    if (!stored.ok()) {
        auto entry = token_lock_for(connection_id);
        std::lock_guard lock(entry->unsaved_mutex);
        entry->unsaved = std::move(bundle);
        return std::move(stored).error();
    }
    {
        auto entry = token_lock_for(connection_id);
        std::lock_guard lock(entry->unsaved_mutex);
        entry->unsaved.reset();
    }
    return expiry;
}

Result<std::pair<std::string, int64_t>> refresh_access_token(const SalesforceEnv& env, const DbHandle& db,
                                                             const std::string& connection_id,
                                                             const std::string& instance_url,
                                                             const std::string& client_id,
                                                             const std::string& refresh_token) {
    HttpRequest request;
    request.method = "POST";
    request.url = trim_trailing_slashes(instance_url) + "/services/oauth2/token";
    request.total_timeout = kTokenCallTimeout;
    set_form_body(
        request,
        {{"grant_type", "refresh_token"}, {"client_id", client_id}, {"refresh_token", refresh_token}});
    auto response = env.http->send(request);
    if (!response.ok())
        return make_app_error_owned(codes::kAuth, "Refresh request failed: " + response.error().message);
    int status = response->status;
    if (status >= 200 && status <= 299) {
        auto reply = parse_token_response(response->body);
        if (!reply.ok())
            return make_app_error_owned(codes::kAuth, "Refresh parse failed: " + reply.error().message);
        QV_TRY_ASSIGN(int64_t expiry, save_token_response(env, connection_id, *reply, refresh_token));
        adopt_instance_url(env, db, connection_id, instance_url, reply->instance_url);
        return std::make_pair(std::move(reply->access_token), expiry);
    }
    // Only the token endpoint's own refusal of the grant (a revoked or expired refresh token, an inactive
    // user or org) means that a new sign-in is needed. Any other answer (an HTML error page, a timeout, a
    // rate limit, a failing endpoint) says nothing about the refresh token: the next refresh may work.
    const std::optional<std::string> refusal = oauth_error_of(response->body);
    if (refusal && is_signed_out_error(*refusal)) return mark_session_expired(env, db, connection_id);
    if (!refusal || is_transient_status(status))
        return make_app_error_owned(codes::kApi, token_service_unexpected_text(status));
    return make_app_error_owned(codes::kAuth, "Salesforce could not refresh the session (" +
                                                  status_text(status) + "): " + reply_words(*response, true));
}

namespace {

// An access token obtained with `refresh_token`. The last refresh's result serves when it was made with
// the same refresh token and `reuse` accepts it. Otherwise a caller that finds a refresh with the same
// refresh token under way waits for it and shares its outcome; one that finds another refresh under way
// waits for it to end and looks again; and one that finds none makes the refresh itself. So one refresh
// of a connection is under way at a time, and a failed one is not repeated by those who waited for it:
// only a call that comes after it has ended asks again.
Result<std::string> shared_refresh(const SalesforceEnv& env, const DbHandle& db,
                                   const std::string& connection_id, const OAuthInfo& info,
                                   const std::string& refresh_token,
                                   const std::function<bool(const RefreshedToken&)>& reuse) {
    auto entry = token_lock_for(connection_id);
    std::unique_lock lock(entry->mutex);
    for (;;) {
        if (entry->last && entry->last->refresh_token == refresh_token && reuse(*entry->last))
            return entry->last->access_token;
        if (!entry->flight) break;
        std::shared_ptr<RefreshFlight> flight = entry->flight;
        {
            ParkedThread parked;
            entry->flight_ended.wait(lock, [&] { return flight->done; });
        }
        if (flight->refresh_token == refresh_token) {
            if (flight->failure) return *flight->failure;
            return flight->access_token;
        }
    }
    auto flight = std::make_shared<RefreshFlight>();
    flight->refresh_token = refresh_token;
    entry->flight = flight;
    lock.unlock();

    // Whatever ends the grant, its waiters hear of it.
    auto finish = [&](const Result<std::pair<std::string, int64_t>>& outcome) {
        {
            std::lock_guard ended(entry->mutex);
            if (outcome.ok()) {
                entry->last = RefreshedToken{refresh_token, outcome->first, outcome->second};
                flight->access_token = outcome->first;
            } else {
                flight->failure = outcome.error();
            }
            flight->done = true;
            entry->flight.reset();
        }
        entry->flight_ended.notify_all();
    };
    std::optional<Result<std::pair<std::string, int64_t>>> fresh;
    try {
        // The grant waits on the network for up to the token call's time limit.
        ParkedThread parked;
        fresh.emplace(
            refresh_access_token(env, db, connection_id, info.instance_url, info.client_id, refresh_token));
    } catch (...) {
        finish(make_app_error(codes::kAuth, "The session could not be refreshed"));
        throw;
    }
    finish(*fresh);
    if (!fresh->ok()) return std::move(*fresh).error();
    return std::move((*fresh)->first);
}

}  // namespace

Result<ConnectionAuth> get_valid_token(const SalesforceEnv& env, const DbHandle& db,
                                       const std::string& connection_id) {
    QV_TRY_ASSIGN(OAuthInfo info, load_connection_oauth_info(db, connection_id));
    QV_TRY_ASSIGN(TokenBundle bundle, readable_bundle(env, db, connection_id));
    int64_t now = now_of(env);
    if (bundle.expiry_epoch && *bundle.expiry_epoch - now >= kRefreshMarginSeconds)
        return ConnectionAuth{info.instance_url, bundle.access_token, db, connection_id};
    if (!bundle.refresh_token) return mark_session_expired(env, db, connection_id);

    QV_TRY_ASSIGN(std::string token, shared_refresh(env, db, connection_id, info, *bundle.refresh_token,
                                                    [now](const RefreshedToken& last) {
                                                        return last.expiry_epoch - now >=
                                                               kRefreshMarginSeconds;
                                                    }));
    // The refresh may have moved the org to the address its reply named.
    QV_TRY_ASSIGN(OAuthInfo current, load_connection_oauth_info(db, connection_id));
    return ConnectionAuth{std::move(current.instance_url), std::move(token), db, connection_id};
}

Result<std::string> force_refresh_token(const SalesforceEnv& env, const DbHandle& db,
                                        const std::string& connection_id, const std::string& rejected_token) {
    QV_TRY_ASSIGN(OAuthInfo info, load_connection_oauth_info(db, connection_id));
    QV_TRY_ASSIGN(TokenBundle bundle, readable_bundle(env, db, connection_id));
    if (bundle.access_token != rejected_token) return bundle.access_token;
    if (!bundle.refresh_token) return mark_session_expired(env, db, connection_id);

    int64_t now = now_of(env);
    return shared_refresh(env, db, connection_id, info, *bundle.refresh_token,
                          [now, &rejected_token](const RefreshedToken& last) {
                              return last.expiry_epoch - now >= kRefreshMarginSeconds &&
                                     last.access_token != rejected_token;
                          });
}

}  // namespace quorvel
