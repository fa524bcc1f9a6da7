// What the build-time asset generator and the shell share: brotli and gzip compression and script hashes.
// Free of the rest of the back end so the generator stays a small host tool.
#pragma once

#include <string>
#include <string_view>

namespace quorvel {

std::string brotli_compress(std::string_view data);
// A gzip member (RFC 1952) at the highest level, as HTTP's "gzip" content coding carries it.
std::string gzip_compress(std::string_view data);

// "'sha256-" + base64(SHA-256(bytes)) + "'", a content-security-policy hash source.
std::string script_hash_source(std::string_view bytes);

}  // namespace quorvel
