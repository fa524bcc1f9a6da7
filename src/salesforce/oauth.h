// Browser sign-in of a connection: the OAuth 2.0 authorization-code flow with PKCE (S256) and a
// loopback callback listener. No client secret is used; the connected app is named by its consumer key.
#pragma once

#include "core/app_error.h"
#include "core/db_handle.h"
#include "core/unique_fd.h"
#include "platform/url_opener.h"
#include "salesforce/client.h"
#include "salesforce/oauth_listener.h"
#include "salesforce/oauth_pkce.h"

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

inline constexpr int kOAuthPort = 7878;
inline constexpr std::chrono::milliseconds kOAuthDeadline{120000};

// The sending end of a one-shot signal. Firing it and dropping it are the same thing: the waiting side
// sees its end of the pipe close.
class CancelSender {
  public:
    CancelSender() = default;
    explicit CancelSender(int fd) : fd_(fd) {}
    CancelSender(CancelSender&&) noexcept = default;
    CancelSender& operator=(CancelSender&&) noexcept = default;

  private:
    UniqueFd fd_;
};

// The waiting end: readable (at end of file) once the sender is gone.
class CancelReceiver {
  public:
    explicit CancelReceiver(int fd) : fd_(fd) {}
    CancelReceiver(CancelReceiver&&) noexcept = default;
    CancelReceiver& operator=(CancelReceiver&&) = delete;
    int fd() const { return fd_.get(); }

  private:
    UniqueFd fd_;
};

// The managed state "cancelHandle": the cancel signal of the sign-in now waiting, if any.
struct CancelHandle {
    std::mutex mutex;
    std::optional<CancelSender> signal;
};

// Fires the stored signal, if any, and leaves the handle empty.
void cancel_oauth(CancelHandle& handle);

std::string oauth_redirect_uri(int port);
std::string build_authorize_url(std::string_view sign_in_base, std::string_view client_id,
                                std::string_view redirect_uri, std::string_view challenge,
                                std::string_view state);

struct OAuthOptions {
    int port = kOAuthPort;
    std::chrono::milliseconds deadline = kOAuthDeadline;
    UrlOpener open_browser;
};

// Runs the whole sign-in and answers the signed-in user's name. The tokens are stored and the row is
// marked 'connected' together, under the database lock, and only while the row still exists.
Result<std::string> start_salesforce_oauth(const SalesforceEnv& env, const DbHandle& db, CancelHandle& cancel,
                                           const OAuthOptions& options, const std::string& connection_id,
                                           const std::string& instance_url, const std::string& client_id);

}  // namespace quorvel
