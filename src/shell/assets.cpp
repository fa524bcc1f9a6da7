// Looking up and serving the embedded front-end files.
#include "shell/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

namespace quorvel {
namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool starts_with_bytes(std::string_view bytes, std::string_view prefix) {
    return bytes.substr(0, prefix.size()) == prefix;
}

// Signatures of the binary formats a web build carries; text formats go by extension.
std::optional<std::string> sniff_media_type(std::string_view b) {
    using namespace std::literals;
    if (starts_with_bytes(b, "\x89PNG\r\n\x1a\n"sv)) return "image/png";
    if (starts_with_bytes(b, "\xFF\xD8\xFF"sv)) return "image/jpeg";
    if (starts_with_bytes(b, "GIF87a"sv) || starts_with_bytes(b, "GIF89a"sv)) return "image/gif";
    if (b.size() >= 12 && starts_with_bytes(b, "RIFF"sv) && b.substr(8, 4) == "WEBP"sv) return "image/webp";
    if (starts_with_bytes(b, "\x00\x00\x01\x00"sv)) return "image/x-icon";
    if (starts_with_bytes(b, "wOFF"sv)) return "font/woff";
    if (starts_with_bytes(b, "wOF2"sv)) return "font/woff2";
    if (starts_with_bytes(b, "%PDF-"sv)) return "application/pdf";
    if (starts_with_bytes(b,
                          "\x00"
                          "asm"sv))
        return "application/wasm";
    if (starts_with_bytes(b, "PK\x03\x04"sv)) return "application/zip";
    return std::nullopt;
}

std::string media_type_from_extension(std::string_view path) {
    static const std::array<std::pair<std::string_view, std::string_view>, 14> kTypes{{
        {".html", "text/html"},
        {".htm", "text/html"},
        {".js", "text/javascript"},
        {".mjs", "text/javascript"},
        {".css", "text/css"},
        {".json", "application/json"},
        {".map", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".txt", "text/plain"},
        {".wasm", "application/wasm"},
    }};
    for (const auto& [ext, type] : kTypes) {
        if (ends_with(path, ext)) return std::string(type);
    }
    return "application/octet-stream";
}

}  // namespace

const AssetEntry* FrontEndAssets::find(std::string_view path) const {
    auto it = std::lower_bound(entries.begin(), entries.end(), path,
                               [](const AssetEntry& e, std::string_view p) { return e.path < p; });
    return it != entries.end() && it->path == path ? &*it : nullptr;
}

std::string content_security_policy(const std::vector<std::string>& script_hashes) {
    std::string script_src = "script-src 'self' 'unsafe-inline'";
    for (const auto& hash : script_hashes)
        script_src += " " + hash;
    return "default-src 'self'; " + script_src +
           "; style-src 'self' 'unsafe-inline'; "
           "connect-src 'self' https://*.salesforce.com https://*.force.com https://*.my.salesforce.com "
           "http://localhost:* http://127.0.0.1:*; "
           "img-src 'self' data:";
}

std::string asset_media_type(std::string_view path, std::string_view bytes) {
    if (ends_with(path, ".svg")) return "image/svg+xml";
    if (auto sniffed = sniff_media_type(bytes)) return *sniffed;
    return media_type_from_extension(path);
}

Result<std::string> brotli_decompress(const unsigned char* data, std::size_t size,
                                      std::size_t expected_size) {
    std::string out(expected_size, '\0');
    std::size_t out_size = expected_size;
    auto* dst = reinterpret_cast<uint8_t*>(out.data());
    if (BrotliDecoderDecompress(size, data, &out_size, dst) != BROTLI_DECODER_RESULT_SUCCESS ||
        out_size != expected_size) {
        return make_app_error(codes::kIo, "embedded asset is corrupt");
    }
    return out;
}

Result<ServedAsset> serve_asset(const FrontEndAssets& assets, std::string_view request_path) {
    std::string path(request_path);
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    if (path.empty()) path = "/index.html";
    if (path.front() != '/') path.insert(path.begin(), '/');

    const AssetEntry* entry = assets.find(path);
    if (!entry) entry = assets.find(path + "/index.html");
    if (!entry) entry = assets.find("/index.html");
    if (!entry) return make_app_error(codes::kIo, "the front end has no index.html");

    QV_TRY_ASSIGN(std::string body, brotli_decompress(entry->data, entry->size, entry->raw_size));
    ServedAsset served;
    served.path = std::string(entry->path);
    served.media_type = asset_media_type(served.path, body);
    if (ends_with(served.path, ".html")) {
        std::vector<std::string> hashes = assets.script_hashes;
        auto inline_it = assets.inline_hashes.find(served.path);
        if (inline_it != assets.inline_hashes.end()) {
            hashes.insert(hashes.end(), inline_it->second.begin(), inline_it->second.end());
        }
        served.content_security_policy = content_security_policy(hashes);
    }
    served.body = std::move(body);
    return served;
}

}  // namespace quorvel
