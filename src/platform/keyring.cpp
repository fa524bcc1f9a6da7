// Credential stores: process memory and the Secret Service through libsecret.
#include "platform/keyring.h"

#include <libsecret/secret.h>

#include <cstdlib>
#include <map>
#include <mutex>

namespace quorvel {

namespace {

class MemoryCredentialStore final : public CredentialStore {
  public:
    Result<std::optional<std::string>> get(const std::string& account) override {
        std::lock_guard lock(mutex_);
        auto it = entries_.find(account);
        if (it == entries_.end()) return std::optional<std::string>();
        return std::optional<std::string>(it->second);
    }
    Status set(const std::string& account, const std::string& secret) override {
        std::lock_guard lock(mutex_);
        entries_[account] = secret;
        return ok_status();
    }
    Status remove(const std::string& account) override {
        std::lock_guard lock(mutex_);
        entries_.erase(account);
        return ok_status();
    }

  private:
    std::mutex mutex_;
    std::map<std::string, std::string> entries_;
};

const SecretSchema* quorvel_schema() {
    static const SecretSchema schema = {"com.quorvel.app.Credential",
                                        SECRET_SCHEMA_NONE,
                                        {
                                            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                        },
                                        0,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr};
    return &schema;
}

struct GErrorOwner {
    GError* error = nullptr;
    ~GErrorOwner() {
        if (error) g_error_free(error);
    }
};

// The Secret Service is reached over the session bus; when nothing answers there, say how to get one.
AppError store_error(const GError* error) {
    std::string text = error && error->message ? error->message : "unknown keyring failure";
    // Bus and transport failures (no session bus, nobody owns the Secret Service name) rather than a
    // refusal by a running keyring.
    bool no_service = error && (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR);
    if (no_service) {
        text +=
            ". No system keyring answered: start one (for example GNOME Keyring with "
            "\"gnome-keyring-daemon --start --components=secrets\" inside your desktop session, or "
            "KWallet), then try again.";
    }
    return make_app_error_owned(codes::kKeychain, std::move(text));
}

class LibsecretCredentialStore final : public CredentialStore {
  public:
    Result<std::optional<std::string>> get(const std::string& account) override {
        GErrorOwner err;
        gchar* secret = secret_password_lookup_sync(quorvel_schema(), nullptr, &err.error, "service",
                                                    kKeyringService, "account", account.c_str(), nullptr);
        if (err.error) {
            if (secret) secret_password_free(secret);
            return store_error(err.error);
        }
        if (!secret) return std::optional<std::string>();
        std::string value(secret);
        secret_password_free(secret);
        return std::optional<std::string>(std::move(value));
    }

    Status set(const std::string& account, const std::string& secret) override {
        GErrorOwner err;
        std::string label = std::string("Quorvel ") + account;
        gboolean stored = secret_password_store_sync(
            quorvel_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), nullptr, &err.error,
            "service", kKeyringService, "account", account.c_str(), nullptr);
        if (err.error) return store_error(err.error);
        if (!stored) return make_app_error(codes::kKeychain, "the keyring did not store the secret");
        return ok_status();
    }

    Status remove(const std::string& account) override {
        GErrorOwner err;
        secret_password_clear_sync(quorvel_schema(), nullptr, &err.error, "service", kKeyringService,
                                   "account", account.c_str(), nullptr);
        if (err.error) return store_error(err.error);
        return ok_status();
    }
};

}  // namespace

std::shared_ptr<CredentialStore> make_memory_credential_store() {
    return std::make_shared<MemoryCredentialStore>();
}

std::shared_ptr<CredentialStore> make_libsecret_credential_store() {
    return std::make_shared<LibsecretCredentialStore>();
}

std::shared_ptr<CredentialStore> process_credential_store() {
    static const std::shared_ptr<CredentialStore> store = [] {
        const char* choice = std::getenv("QUORVEL_KEYRING");
        if (choice && std::string(choice) == "memory") return make_memory_credential_store();
        return make_libsecret_credential_store();
    }();
    return store;
}

}  // namespace quorvel
