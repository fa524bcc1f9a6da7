// Update manifest: {"version", "notes", "pub_date", "platforms": {KEY: {"url", "signature"}}}.
#include "shell/updater.h"

#include "shell/minisign.h"

#include <httplib.h>
#include <sys/utsname.h>
#include <nlohmann/json.hpp>

#include <charconv>
#include <tuple>

namespace quorvel {
namespace {

struct ParsedUrl {
    std::string scheme;
    std::string host;
    int port = 0;
    std::string target;
};

std::optional<ParsedUrl> parse_url(const std::string& url) {
    ParsedUrl out;
    auto scheme_end = url.find("://");
    if (scheme_end == std::string::npos) return std::nullopt;
    out.scheme = url.substr(0, scheme_end);
    auto rest = url.substr(scheme_end + 3);
    auto slash = rest.find('/');
    std::string authority = rest.substr(0, slash);
    out.target = slash == std::string::npos ? "/" : rest.substr(slash);
    if (authority.empty() || authority.find('@') != std::string::npos) return std::nullopt;
    auto colon = authority.rfind(':');
    if (colon != std::string::npos && authority.find(']') == std::string::npos) {
        auto port_text = authority.substr(colon + 1);
        int port = 0;
        auto [p, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
        if (ec != std::errc() || p != port_text.data() + port_text.size() || port <= 0 || port > 65535) {
            return std::nullopt;
        }
        out.port = port;
        out.host = authority.substr(0, colon);
    } else {
        out.host = authority;
    }
    if (out.port == 0) out.port = out.scheme == "https" ? 443 : 80;
    return out;
}

std::optional<std::tuple<long, long, long>> parse_version(std::string text) {
    if (!text.empty() && (text[0] == 'v' || text[0] == 'V')) text.erase(0, 1);
    auto cut = text.find_first_of("-+");
    if (cut != std::string::npos) text.resize(cut);
    long parts[3] = {0, 0, 0};
    const char* p = text.data();
    const char* end = text.data() + text.size();
    for (int i = 0; i < 3; ++i) {
        auto [next, ec] = std::from_chars(p, end, parts[i]);
        if (ec != std::errc() || parts[i] < 0) return std::nullopt;
        p = next;
        if (i < 2) {
            if (p == end || *p != '.') return std::nullopt;
            ++p;
        }
    }
    if (p != end) return std::nullopt;
    return std::make_tuple(parts[0], parts[1], parts[2]);
}

AppError updater_error(const char* code, std::string message) {
    return make_app_error_owned(code, std::move(message));
}

std::string text_member(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

Result<std::string> fetch_update_url(const std::string& url) {
    auto parsed = parse_url(url);
    if (!parsed) return updater_error(codes::kValidation, "Invalid update address: " + url);
    bool loopback = parsed->host == "127.0.0.1" || parsed->host == "localhost";
    if (parsed->scheme != "https" && !(parsed->scheme == "http" && loopback)) {
        return updater_error(codes::kValidation, "Update addresses must use https: " + url);
    }
    httplib::Client client(parsed->scheme + "://" + parsed->host + ":" + std::to_string(parsed->port));
    client.set_connection_timeout(10, 0);
    client.set_read_timeout(60, 0);
    client.set_follow_location(true);
    auto response = client.Get(parsed->target.c_str());
    if (!response) {
        return updater_error(codes::kApi, "Update request failed: " + httplib::to_string(response.error()));
    }
    if (response->status < 200 || response->status >= 300) {
        return updater_error(codes::kApi,
                             "Update request failed: HTTP status " + std::to_string(response->status));
    }
    return std::move(response->body);
}

std::string updater_platform_key() {
    struct utsname info {};
    std::string arch = uname(&info) == 0 ? info.machine : "unknown";
    if (arch == "amd64") arch = "x86_64";
    if (arch == "arm64") arch = "aarch64";
    return "linux-" + arch;
}

Result<bool> is_newer_version(const std::string& candidate, const std::string& current) {
    auto a = parse_version(candidate);
    auto b = parse_version(current);
    if (!a) return updater_error(codes::kValidation, "Invalid version in the update manifest: " + candidate);
    if (!b) return updater_error(codes::kValidation, "Invalid current version: " + current);
    return *a > *b;
}

Updater::Updater(UpdaterSettings settings, std::string current_version, UpdateFetcher fetch)
    : settings_(std::move(settings)),
      current_version_(std::move(current_version)),
      fetch_(std::move(fetch)) {}

Result<std::optional<UpdateInfo>> Updater::check() const {
    if (settings_.pubkey.empty()) {
        return updater_error(codes::kValidation, "The updater has no pubkey configured");
    }
    if (settings_.endpoints.empty()) {
        return updater_error(codes::kValidation, "The updater has no endpoint configured");
    }
    QV_TRY_ASSIGN(std::string body, fetch_(settings_.endpoints.front()));
    nlohmann::json manifest = nlohmann::json::parse(body, nullptr, false);
    if (manifest.is_discarded() || !manifest.is_object()) {
        return updater_error(codes::kValidation, "Invalid update manifest: not a JSON object");
    }
    UpdateInfo info;
    info.version = text_member(manifest, "version");
    info.notes = text_member(manifest, "notes");
    info.pub_date = text_member(manifest, "pub_date");
    QV_TRY_ASSIGN(bool newer, is_newer_version(info.version, current_version_));
    if (!newer) return std::optional<UpdateInfo>();

    std::string key = updater_platform_key();
    auto platforms = manifest.find("platforms");
    if (platforms == manifest.end() || !platforms->is_object() || !platforms->contains(key) ||
        !(*platforms)[key].is_object()) {
        return updater_error(codes::kValidation, "The update offers no package for " + key);
    }
    const auto& entry = (*platforms)[key];
    info.url = text_member(entry, "url");
    info.signature = text_member(entry, "signature");
    if (info.url.empty() || info.signature.empty()) {
        return updater_error(codes::kValidation,
                             "Invalid update manifest: the package needs a url and a signature");
    }
    return std::optional<UpdateInfo>(std::move(info));
}

Result<std::string> Updater::download() const {
    QV_TRY_ASSIGN(auto offered, check());
    if (!offered) return updater_error(codes::kValidation, "No update is available");
    QV_TRY_ASSIGN(std::string package, fetch_(offered->url));
    auto verified = verify_minisign(settings_.pubkey, offered->signature, package);
    if (!verified.ok()) {
        return updater_error(codes::kValidation,
                             "Update signature verification failed: " + verified.error().message);
    }
    return package;
}

Status Updater::install() const {
    QV_TRY_ASSIGN(std::string package, download());
    (void)package;
    return updater_error(codes::kValidation, "Installing updates is not supported on this system");
}

}  // namespace quorvel
