// The org's versions list against the app's REST API version.
#include "salesforce/api_versions.h"

#include "salesforce/records_json.h"

#include <charconv>
#include <utility>

namespace quorvel {

namespace {

// "58.0" as (58, 0); none for a text that is no version number.
std::optional<std::pair<long, long>> version_parts(const std::string& text) {
    const auto dot = text.find('.');
    const std::string major = text.substr(0, dot);
    const std::string minor = dot == std::string::npos ? "0" : text.substr(dot + 1);
    long a = 0, b = 0;
    auto read = [](const std::string& part, long& out) {
        if (part.empty()) return false;
        auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), out);
        return error == std::errc() && end == part.data() + part.size();
    };
    if (!read(major, a) || !read(minor, b)) return std::nullopt;
    return std::make_pair(a, b);
}

}  // namespace

std::string app_api_version_number() {
    std::string version = kApiVersion;
    if (!version.empty() && version.front() == 'v') version.erase(0, 1);
    return version;
}

std::optional<std::string> version_shortfall(const std::vector<std::string>& offered) {
    const std::string needed = app_api_version_number();
    const auto wanted = version_parts(needed);
    std::optional<std::pair<long, long>> highest;
    std::string highest_text;
    for (const std::string& version : offered) {
        const auto parts = version_parts(version);
        if (version == needed || (parts && wanted && *parts == *wanted)) return std::nullopt;
        if (parts && (!highest || *parts > *highest)) {
            highest = parts;
            highest_text = version;
        }
    }
    if (!highest)
        return "This org offers no Salesforce API version that Quorvel can use; Quorvel needs " + needed +
               ".";
    return "This org offers Salesforce API versions up to " + highest_text + "; Quorvel needs " + needed +
           ".";
}

std::optional<AppError> unserved_version(const SalesforceEnv& env, ConnectionAuth& auth,
                                         const HttpResponse& response) {
    if (response.status != 404) return std::nullopt;
    const std::string url = trim_trailing_slashes(auth.instance_url) + "/services/data/";
    auto reply = send_authorized(env, auth, "Versions", [&](const std::string& token) {
        return make_json_request("GET", url, token);
    });
    if (!reply.ok() || reply->status < 200 || reply->status > 299) return std::nullopt;
    auto offered = parse_api_versions(reply->body);
    if (!offered.ok()) return std::nullopt;
    auto shortfall = version_shortfall(*offered);
    if (!shortfall) return std::nullopt;
    return make_app_error_owned(codes::kApi, std::move(*shortfall));
}

}  // namespace quorvel
