#include "support/fake_org_connection.h"

#include "core/clock.h"
#include "core/http.h"
#include "core/sqlite.h"
#include "platform/keyring.h"
#include "salesforce/auth.h"

namespace quorvel::testing {

SalesforceEnv connect_fake_org(FakeSalesforceOrg& org, const DbHandle& db, const std::string& connection_id) {
    const std::string token = connection_id + "-token";
    org.accept_access_token(token);
    SalesforceEnv env;
    env.http = make_curl_http_client();
    env.keyring = make_memory_credential_store();
    env.now = [] { return now_unix_seconds(); };
    if (auto guard = lock_db(db); guard.ok()) {
        (void)db_execute(
            *guard,
            "INSERT INTO connections (id, name, instance_url, client_id, created_at, updated_at) "
            "VALUES (?1, ?1, ?2, 'c', 1, 1)",
            {SqlValue(connection_id), SqlValue(org.instance_url())});
    }
    (void)store_token_bundle(env, connection_id, {token, std::nullopt, now_unix_seconds() + 3600});
    return env;
}

}  // namespace quorvel::testing
