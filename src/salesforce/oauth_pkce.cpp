// Making the proof key of a sign-in: random bytes from the system, SHA-256 through OpenSSL.
#include "salesforce/oauth_pkce.h"

#include "core/clock.h"

#include <openssl/evp.h>

#include <vector>

namespace quorvel {

std::string base64url_encode(std::string_view bytes) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    out.reserve((bytes.size() * 4 + 2) / 3);
    size_t i = 0;
    auto at = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
    for (; i + 2 < bytes.size(); i += 3) {
        unsigned v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    if (bytes.size() - i == 1) {
        unsigned v = at(i) << 16;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
    } else if (bytes.size() - i == 2) {
        unsigned v = (at(i) << 16) | (at(i + 1) << 8);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
    }
    return out;
}

std::string pkce_challenge(std::string_view verifier) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(verifier.data(), verifier.size(), digest, &length, EVP_sha256(), nullptr);
    return base64url_encode(std::string_view(reinterpret_cast<const char*>(digest), length));
}

PkceValues make_pkce_values() {
    auto as_text = [](const std::vector<unsigned char>& b) {
        return std::string(reinterpret_cast<const char*>(b.data()), b.size());
    };
    PkceValues values;
    values.verifier = base64url_encode(as_text(random_bytes(64)));
    values.challenge = pkce_challenge(values.verifier);
    values.state = base64url_encode(as_text(random_bytes(32)));
    return values;
}

}  // namespace quorvel
