// Connection test against the versions list and the versioned REST base.
#include "salesforce/connection_test.h"

#include "core/sqlite.h"
#include "salesforce/api_versions.h"
#include "salesforce/auth.h"
#include "salesforce/demo_hooks.h"
#include "salesforce/records_json.h"
#include "salesforce/reply_words.h"

namespace quorvel {

namespace {

constexpr const char* kLabel = "Connection test";

ConnectionTestResult failed(std::string message) {
    ConnectionTestResult result;
    result.success = false;
    result.message = std::move(message);
    return result;
}

// Salesforce's words of a refused reply, never its raw body; the whole reply goes to the diagnostics log.
ConnectionTestResult failed(const SalesforceEnv& env, const HttpResponse& response) {
    const std::string prefix = "Connection failed (" + status_text(response.status) + "): ";
    return failed(reply_failure(env, prefix, response, true).message);
}

Result<ConnectionTestResult> probe(const SalesforceEnv& env, const DbHandle& db,
                                   const std::string& connection_id) {
    QV_TRY_ASSIGN(ConnectionAuth auth, get_valid_token(env, db, connection_id));
    const std::string versions_url = trim_trailing_slashes(auth.instance_url) + "/services/data/";
    QV_TRY_ASSIGN(HttpResponse versions, send_authorized(env, auth, kLabel, [&](const std::string& token) {
                      return make_json_request("GET", versions_url, token);
                  }));
    if (versions.status < 200 || versions.status > 299) return failed(env, versions);
    auto list = parse_api_versions(versions.body);
    if (!list.ok()) return make_app_error(codes::kApi, list.error().message);
    if (auto shortfall = version_shortfall(*list)) {
        ConnectionTestResult result = failed(std::move(*shortfall));
        result.api_versions = std::move(list).value();
        return result;
    }

    // The versions list answers without authentication, so a revoked token would pass it: the versioned
    // base needs a valid session.
    const std::string base_url = api_base_url(auth.instance_url) + "/";
    QV_TRY_ASSIGN(HttpResponse base, send_authorized(env, auth, kLabel, [&](const std::string& token) {
                      return make_json_request("GET", base_url, token);
                  }));
    if (base.status < 200 || base.status > 299) return failed(env, base);

    ConnectionTestResult result;
    result.success = true;
    result.api_versions = std::move(list).value();
    result.message = "Connection successful";
    return result;
}

}  // namespace

Result<ConnectionTestResult> test_connection(const SalesforceEnv& env, const DbHandle& db,
                                             const std::string& connection_id) {
    Result<ConnectionTestResult> outcome = ConnectionTestResult{};
    // The built-in demo org answers locally while its row is there, before any token lookup.
    if (connection_id == demo_hooks::kDemoConnectionId) {
        if (Status present = demo_hooks::sample_data_present(db); !present.ok())
            return std::move(present).error();
        outcome = demo_hooks::test_connection();
    } else
        outcome = probe(env, db, connection_id);
    if (!outcome.ok()) return outcome;

    int64_t now = env.now();
    QV_TRY_ASSIGN(auto guard, lock_db(db));
    // A failure to record the outcome does not change the answer.
    (void)db_execute(guard,
                     "UPDATE connections SET status = ?1, last_tested = ?2, updated_at = ?3 WHERE id = ?4",
                     {SqlValue(std::string(outcome->success ? "connected" : "error")), SqlValue(now),
                      SqlValue(now), SqlValue(connection_id)});
    return outcome;
}

}  // namespace quorvel
