// Looking up and serving the embedded front-end files.
#include "shell/assets.h"

#include "core/ascii_case.h"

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

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// A q value of zero (q=0, q=0.0, q=0.000) refuses the coding.
bool refused(std::string_view params) {
    while (!params.empty()) {
        auto semi = params.find(';');
        std::string_view param = trim(params.substr(0, semi));
        params = semi == std::string_view::npos ? std::string_view() : params.substr(semi + 1);
        if (param.size() < 2 || (param[0] != 'q' && param[0] != 'Q') || param[1] != '=') continue;
        std::string_view value = param.substr(2);
        if (value.empty() || value[0] != '0') return false;
        for (char c : value.substr(1))
            if (c != '.' && c != '0') return false;
        return true;
    }
    return false;
}

// The first bytes of a brotli stream, enough to sniff the media type without decoding the whole file.
std::string brotli_prefix(const unsigned char* data, std::size_t size, std::size_t want) {
    std::string out(want, '\0');
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!state) return {};
    std::size_t in_left = size;
    const uint8_t* in = data;
    std::size_t out_left = want;
    auto* dst = reinterpret_cast<uint8_t*>(out.data());
    BrotliDecoderDecompressStream(state, &in_left, &in, &out_left, &dst, nullptr);
    BrotliDecoderDestroyInstance(state);
    out.resize(want - out_left);
    return out;
}

const AssetEntry* resolve(const FrontEndAssets& assets, std::string_view request_path) {
    std::string path(request_path);
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    if (path.empty()) path = "/index.html";
    if (path.front() != '/') path.insert(path.begin(), '/');

    const AssetEntry* entry = assets.find(path);
    if (!entry) entry = assets.find(path + "/index.html");
    if (!entry) entry = assets.find("/index.html");
    return entry;
}

std::optional<std::string> page_policy(const FrontEndAssets& assets, const std::string& path) {
    if (!ends_with(path, ".html")) return std::nullopt;
    std::vector<std::string> hashes = assets.script_hashes;
    auto inline_it = assets.inline_hashes.find(path);
    if (inline_it != assets.inline_hashes.end())
        hashes.insert(hashes.end(), inline_it->second.begin(), inline_it->second.end());
    return content_security_policy(hashes);
}

}  // namespace

bool accepts_encoding(std::string_view accept_encoding, std::string_view coding) {
    while (!accept_encoding.empty()) {
        auto comma = accept_encoding.find(',');
        std::string_view item = accept_encoding.substr(0, comma);
        accept_encoding =
            comma == std::string_view::npos ? std::string_view() : accept_encoding.substr(comma + 1);
        auto semi = item.find(';');
        std::string_view name = trim(item.substr(0, semi));
        std::string_view params = semi == std::string_view::npos ? std::string_view() : item.substr(semi + 1);
        if ((ascii_iequals(name, coding) || name == "*") && !refused(params)) return true;
    }
    return false;
}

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
    const AssetEntry* entry = resolve(assets, request_path);
    if (!entry) return make_app_error(codes::kIo, "the front end has no index.html");

    QV_TRY_ASSIGN(std::string body, brotli_decompress(entry->data, entry->size, entry->raw_size));
    ServedAsset served;
    served.path = std::string(entry->path);
    served.media_type = asset_media_type(served.path, body);
    served.content_security_policy = page_policy(assets, served.path);
    served.body = std::move(body);
    return served;
}

Result<EncodedAsset> serve_encoded_asset(const FrontEndAssets& assets, std::string_view request_path,
                                         std::string_view accept_encoding) {
    const AssetEntry* entry = resolve(assets, request_path);
    if (!entry) return make_app_error(codes::kIo, "the front end has no index.html");

    EncodedAsset served;
    served.path = std::string(entry->path);
    served.content_security_policy = page_policy(assets, served.path);
    // The longest signature sniffed is 12 bytes.
    served.media_type = asset_media_type(served.path, brotli_prefix(entry->data, entry->size, 16));
    if (accepts_encoding(accept_encoding, "br")) {
        served.content_encoding = "br";
        served.stored = std::string_view(reinterpret_cast<const char*>(entry->data), entry->size);
    } else if (entry->gzip_data && accepts_encoding(accept_encoding, "gzip")) {
        served.content_encoding = "gzip";
        served.stored = std::string_view(reinterpret_cast<const char*>(entry->gzip_data), entry->gzip_size);
    } else {
        QV_TRY_ASSIGN(served.plain, brotli_decompress(entry->data, entry->size, entry->raw_size));
    }
    return served;
}

}  // namespace quorvel
