// The user-info lookup of the signed-in user's org.
#include "salesforce/signed_in_org.h"

#include "salesforce/demo_hooks.h"
#include "salesforce/signed_in_user.h"

namespace quorvel {

Result<std::string> fetch_signed_in_org_id(const SalesforceEnv& env, const DbHandle& db,
                                           const std::string& connection_id) {
    if (connection_id == demo_hooks::kDemoConnectionId) return std::string(kDemoOrgId);
    return fetch_userinfo_text(env, db, connection_id, "organization_id", "organization");
}

}  // namespace quorvel
