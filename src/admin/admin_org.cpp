// The org audits' view of a live connection: the REST client's query and describe for one connection id.
#include "admin/admin_org.h"

#include "salesforce/rest_api.h"

namespace quorvel {

AdminOrg connected_admin_org(const SalesforceEnv& env, const DbHandle& db, std::string connection_id) {
    AdminOrg org;
    org.run_soql = [env, db, connection_id](const std::string& soql) {
        return run_soql(env, db, connection_id, soql);
    };
    org.describe_sobject = [env, db, connection_id](const std::string& object_name) {
        return describe_sobject(env, db, connection_id, object_name);
    };
    org.update_records = [env, db, connection_id](const std::string& object_name,
                                                  std::vector<RecordJson> records) {
        return composite_write(env, db, connection_id, object_name, std::move(records), true);
    };
    return org;
}

AdminOrg connected_admin_org(const DbHandle& db, std::string connection_id) {
    return connected_admin_org(default_salesforce_env(), db, std::move(connection_id));
}

std::string escape_soql_string(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    for (char c : text) {
        if (c == '\\' || c == '\'') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

}  // namespace quorvel
