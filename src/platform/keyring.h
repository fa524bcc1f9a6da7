// The credential store: secrets addressed by the service "com.quorvel.app" and an account text. The
// desktop store is the Secret Service (GNOME Keyring, KWallet) through libsecret; there is no plaintext
// fallback. QUORVEL_KEYRING=memory keeps secrets in process memory only (tests, throwaway sessions).
#pragma once

#include "core/app_error.h"

#include <memory>
#include <optional>
#include <string>

namespace quorvel {

inline constexpr const char* kKeyringService = "com.quorvel.app";

class CredentialStore {
  public:
    virtual ~CredentialStore() = default;
    // The secret, nullopt when no entry exists, or "KEYCHAIN_ERROR" with the store's text.
    virtual Result<std::optional<std::string>> get(const std::string& account) = 0;
    // Creates or overwrites the entry.
    virtual Status set(const std::string& account, const std::string& secret) = 0;
    // An entry that does not exist counts as removed.
    virtual Status remove(const std::string& account) = 0;
};

std::shared_ptr<CredentialStore> make_memory_credential_store();
std::shared_ptr<CredentialStore> make_libsecret_credential_store();

// The store this process uses, chosen once from QUORVEL_KEYRING ("memory" or unset).
std::shared_ptr<CredentialStore> process_credential_store();

}  // namespace quorvel
