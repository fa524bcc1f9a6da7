// The proof key of the browser sign-in (PKCE, S256): a random verifier, its challenge and the state that
// ties the callback to this attempt.
#pragma once

#include <string>
#include <string_view>

namespace quorvel {

struct PkceValues {
    std::string verifier;   // 64 random bytes, base64url: 86 characters
    std::string challenge;  // SHA-256 of the verifier, base64url: 43 characters
    std::string state;      // 32 random bytes, base64url: 43 characters
};
PkceValues make_pkce_values();

// RFC 4648 URL-safe alphabet without padding.
std::string base64url_encode(std::string_view bytes);
std::string pkce_challenge(std::string_view verifier);

}  // namespace quorvel
