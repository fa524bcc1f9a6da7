// The user-info lookup of the signed-in user's id.
#include "salesforce/signed_in_user.h"

#include "salesforce/auth.h"
#include "salesforce/demo_hooks.h"
#include "salesforce/reply_words.h"

#include <nlohmann/json.hpp>

namespace quorvel {

Result<std::string> fetch_userinfo_text(const SalesforceEnv& env, const DbHandle& db,
                                        const std::string& connection_id, std::string_view member,
                                        std::string_view what) {
    QV_TRY_ASSIGN(ConnectionAuth auth, get_valid_token(env, db, connection_id));
    const std::string url = trim_trailing_slashes(auth.instance_url) + "/services/oauth2/userinfo";
    QV_TRY_ASSIGN(HttpResponse response,
                  send_authorized(env, auth, "User info", [&](const std::string& token) {
                      return make_json_request("GET", url, token);
                  }));
    if (response.status < 200 || response.status > 299)
        return reply_failure(env, "User info failed: ", response, false);
    const auto body = nlohmann::json::parse(response.body, nullptr, false);
    if (body.is_object()) {
        auto it = body.find(member);
        if (it != body.end() && it->is_string() && !it->get_ref<const std::string&>().empty())
            return it->get<std::string>();
    }
    return make_app_error_owned(codes::kApi,
                                "User info failed: Salesforce's answer names no " + std::string(what));
}

Result<std::string> fetch_signed_in_user_id(const SalesforceEnv& env, const DbHandle& db,
                                            const std::string& connection_id) {
    if (connection_id == demo_hooks::kDemoConnectionId) return std::string("005DEMOUSER0001");
    return fetch_userinfo_text(env, db, connection_id, "user_id", "user id");
}

}  // namespace quorvel
