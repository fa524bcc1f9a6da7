// Checking minisign (Ed25519) signatures, the format update packages are signed in.
#pragma once

#include "core/app_error.h"

#include <string>
#include <string_view>

namespace quorvel {

// `pubkey` is the public-key file's text, its base64, or its bare key line; `signature` is the ".minisig"
// file's text or its base64. Succeeds only when the signature and its trusted comment are signed by
// that key, and `data` is what was signed.
Status verify_minisign(std::string_view pubkey, std::string_view signature, std::string_view data);

}  // namespace quorvel
