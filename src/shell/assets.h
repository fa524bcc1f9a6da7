// The front end's files as the executable carries them (brotli- and gzip-compressed once at build time,
// sorted by path) and the rules by which the window and browser mode serve them.
#pragma once

#include "core/app_error.h"

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

struct AssetEntry {
    std::string_view path;  // from the web root, with a leading "/"
    const unsigned char* data = nullptr;
    std::size_t size = 0;                      // compressed bytes
    std::size_t raw_size = 0;                  // uncompressed bytes
    const unsigned char* gzip_data = nullptr;  // the same file gzip-compressed; none in some test tables
    std::size_t gzip_size = 0;
};

struct FrontEndAssets {
    std::vector<AssetEntry> entries;  // ascending byte order of `path`
    // "'sha256-BASE64'" of every script file, in the order of their paths.
    std::vector<std::string> script_hashes;
    // Inline script and style hashes per page; every page has an entry, usually empty.
    std::map<std::string, std::vector<std::string>> inline_hashes;

    const AssetEntry* find(std::string_view path) const;
};

// The files embedded at build time (generated source).
const FrontEndAssets& embedded_front_end_assets();

struct ServedAsset {
    std::string path;  // the file that answered
    std::string media_type;
    std::string body;
    std::optional<std::string> content_security_policy;  // for HTML pages
};

// The content-security policy with the given script hashes appended to "script-src".
std::string content_security_policy(const std::vector<std::string>& script_hashes);

// Media type of a file from its first bytes, else from its extension; ".svg" is always "image/svg+xml".
std::string asset_media_type(std::string_view path, std::string_view bytes);

// Serves a request path (no query or fragment): "" and "/" mean the page; an unknown path falls back to
// "{path}/index.html", then to "/index.html". Fails only when the table has no page at all or a file
// does not decompress.
Result<ServedAsset> serve_asset(const FrontEndAssets& assets, std::string_view request_path);

// A file as an HTTP client takes it: the embedded bytes in a coding its Accept-Encoding allows ("br"
// first, then "gzip"), never compressed again per request; the plain bytes only for a client that takes
// neither. Path rules and failures as serve_asset.
struct EncodedAsset {
    std::string path;
    std::string media_type;
    std::string content_encoding;  // "br", "gzip" or "" (plain)
    std::string_view stored;       // the embedded bytes in that coding (coded responses)
    std::string plain;             // the decoded file (plain responses)
    std::optional<std::string> content_security_policy;

    std::string_view body() const { return content_encoding.empty() ? std::string_view(plain) : stored; }
};
Result<EncodedAsset> serve_encoded_asset(const FrontEndAssets& assets, std::string_view request_path,
                                         std::string_view accept_encoding);

// Whether an Accept-Encoding header value allows `coding` (a listed coding or "*", without q=0).
bool accepts_encoding(std::string_view accept_encoding, std::string_view coding);

Result<std::string> brotli_decompress(const unsigned char* data, std::size_t size, std::size_t expected_size);

}  // namespace quorvel
