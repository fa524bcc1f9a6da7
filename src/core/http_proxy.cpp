// The proxy libcurl would take from the environment, and the check of a target's own resolution behind it.
#include "core/http_proxy.h"

#include "core/ascii_case.h"
#include "core/white_space.h"

#include <netdb.h>
#include <sys/socket.h>

#include <cctype>
#include <cstdlib>

namespace quorvel::http_internal {

std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
    char* text = nullptr;
    if (curl_url_get(url, part, &text, 0) != CURLUE_OK || !text) return std::nullopt;
    std::string out(text);
    curl_free(text);
    return out;
}

namespace {

std::string env_text(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// libcurl's no_proxy reading: "*" exempts every host; otherwise a comma-separated list of names (a
// leading dot optional) that exempt the name itself and every name below it, or literal addresses.
bool exempt_from_proxy(std::string_view host, const std::string& no_proxy) {
    std::string name = ascii_lowered(host);
    if (name.size() > 1 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
    while (!name.empty() && name.back() == '.')
        name.pop_back();
    size_t pos = 0;
    while (pos <= no_proxy.size()) {
        size_t comma = no_proxy.find(',', pos);
        if (comma == std::string::npos) comma = no_proxy.size();
        std::string entry =
            ascii_lowered(trim_unicode_white_space(std::string_view(no_proxy).substr(pos, comma - pos)));
        pos = comma + 1;
        if (entry == "*") return true;
        if (!entry.empty() && entry.front() == '.') entry.erase(0, 1);
        while (!entry.empty() && entry.back() == '.')
            entry.pop_back();
        if (entry.empty()) continue;
        if (name == entry) return true;
        if (name.size() > entry.size() &&
            name.compare(name.size() - entry.size(), entry.size(), entry) == 0 &&
            name[name.size() - entry.size() - 1] == '.')
            return true;
    }
    return false;
}

}  // namespace

// The proxy libcurl would take from the environment for this scheme and host ("" for none): http uses
// only the lower-case http_proxy, other schemes either case of {scheme}_proxy, then all_proxy.
std::string environment_proxy(const std::string& scheme, const std::string& host) {
    std::string no_proxy = env_text("no_proxy");
    if (no_proxy.empty()) no_proxy = env_text("NO_PROXY");
    if (exempt_from_proxy(host, no_proxy)) return "";
    std::string proxy = env_text((scheme + "_proxy").c_str());
    if (proxy.empty() && scheme != "http") {
        std::string upper;
        for (char c : scheme + "_PROXY")
            upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        proxy = env_text(upper.c_str());
    }
    if (proxy.empty()) proxy = env_text("all_proxy");
    if (proxy.empty()) proxy = env_text("ALL_PROXY");
    return proxy;
}

// Behind a proxy: every address the target resolves to here must pass the check before anything is sent.
std::optional<HttpFailure> check_target_resolution(const HttpRequest& request, const std::string& host,
                                                   const std::string& port) {
    std::string name = host;
    if (name.size() > 1 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(name.c_str(), port.c_str(), &hints, &found) != 0 || !found)
        return HttpFailure{HttpFailureKind::connect, false, false,
                           make_app_error_owned(codes::kApi, "Could not resolve host: " + name)};
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owned(found, freeaddrinfo);
    for (addrinfo* entry = found; entry; entry = entry->ai_next) {
        auto checked = request.check_address(entry->ai_addr);
        if (!checked.ok())
            return HttpFailure{HttpFailureKind::refused, false, false, std::move(checked).error()};
    }
    return std::nullopt;
}

}  // namespace quorvel::http_internal
