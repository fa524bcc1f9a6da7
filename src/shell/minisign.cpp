// minisign formats: a public key is "Ed" + 8-byte key id + 32-byte key; a signature is the algorithm
// ("Ed" over the data, "ED" over its BLAKE2b-512), the key id and 64 bytes, followed by a trusted
// comment whose own signature covers the first signature and the comment.
#include "shell/minisign.h"

#include <sodium.h>

#include <cstring>
#include <optional>
#include <vector>

namespace quorvel {
namespace {

constexpr std::string_view kTrustedPrefix = "trusted comment: ";

std::optional<std::string> base64_decode(std::string_view text) {
    std::string out(text.size(), '\0');
    std::size_t len = 0;
    const char* end = nullptr;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                          "\r\n", &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        return std::nullopt;
    }
    out.resize(len);
    return out;
}

std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string line(text.substr(start, end - start));
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// Accepts a file's text or the base64 of that text.
std::string file_text(std::string_view value) {
    if (value.find("untrusted comment:") != std::string_view::npos) return std::string(value);
    if (auto decoded = base64_decode(value); decoded && decoded->find("untrusted comment:") == 0) {
        return *decoded;
    }
    return std::string(value);
}

AppError bad(std::string message) {
    return make_app_error_owned(codes::kValidation, std::move(message));
}

}  // namespace

Status verify_minisign(std::string_view pubkey, std::string_view signature, std::string_view data) {
    if (sodium_init() < 0) return bad("the signature library could not start");

    auto key_lines = split_lines(file_text(pubkey));
    if (key_lines.empty()) return bad("the public key is empty");
    auto key = base64_decode(key_lines.back());
    if (!key || key->size() != 42 || key->compare(0, 2, "Ed") != 0) return bad("the public key is malformed");

    auto sig_lines = split_lines(file_text(signature));
    if (sig_lines.size() < 4 || sig_lines[0].rfind("untrusted comment:", 0) != 0 ||
        sig_lines[2].rfind(kTrustedPrefix, 0) != 0) {
        return bad("the signature is malformed");
    }
    auto sig = base64_decode(sig_lines[1]);
    auto global_sig = base64_decode(sig_lines[3]);
    if (!sig || sig->size() != 74 || !global_sig || global_sig->size() != 64) {
        return bad("the signature is malformed");
    }
    std::string algorithm = sig->substr(0, 2);
    if (algorithm != "Ed" && algorithm != "ED") return bad("the signature uses an unknown algorithm");
    if (sig->compare(2, 8, *key, 2, 8) != 0) return bad("the signature was made with another key");

    const auto* pk = reinterpret_cast<const unsigned char*>(key->data() + 10);
    const auto* sig_bytes = reinterpret_cast<const unsigned char*>(sig->data() + 10);
    int verified;
    if (algorithm == "ED") {
        unsigned char digest[crypto_generichash_BYTES_MAX];
        crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(data.data()),
                           data.size(), nullptr, 0);
        verified = crypto_sign_verify_detached(sig_bytes, digest, sizeof digest, pk);
    } else {
        verified = crypto_sign_verify_detached(sig_bytes, reinterpret_cast<const unsigned char*>(data.data()),
                                               data.size(), pk);
    }
    if (verified != 0) return bad("the signature does not match the file");

    std::string signed_comment = sig->substr(10, 64) + sig_lines[2].substr(kTrustedPrefix.size());
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global_sig->data()),
                                    reinterpret_cast<const unsigned char*>(signed_comment.data()),
                                    signed_comment.size(), pk) != 0) {
        return bad("the trusted comment's signature does not match");
    }
    return ok_status();
}

}  // namespace quorvel
