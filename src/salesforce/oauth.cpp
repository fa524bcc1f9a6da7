// The browser sign-in: PKCE values, the loopback callback listener, the code exchange, the user-info
// lookup and the final record of the tokens and the row.
#include "salesforce/oauth.h"

#include "core/clock.h"
#include "core/events.h"
#include "core/http.h"
#include "core/sqlite.h"
#include "core/utf8.h"
#include "salesforce/auth.h"
#include "salesforce/connections.h"
#include "salesforce/records_json.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace quorvel {

CancelSender& CancelSender::operator=(CancelSender&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

CancelSender::~CancelSender() {
    if (fd_ >= 0) ::close(fd_);
}

CancelReceiver::~CancelReceiver() {
    if (fd_ >= 0) ::close(fd_);
}

void cancel_oauth(CancelHandle& handle) {
    std::optional<CancelSender> taken;
    std::lock_guard lock(handle.mutex);
    taken.swap(handle.signal);
    // `taken` goes out of scope here, which fires it.
}

namespace {

// A file descriptor closed on scope exit.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = other.fd_;
            other.fd_ = -1;
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_ = -1;
};

Result<std::pair<CancelSender, CancelReceiver>> make_cancel_channel() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return make_app_error_owned(
            codes::kAuth, std::string("Could not create the cancel signal: ") + std::strerror(errno));
    return std::make_pair(CancelSender(fds[1]), CancelReceiver(fds[0]));
}

std::string system_error_text(int err) {
    return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

const std::string kSuccessPage =
    "<!doctype html><html><head><meta charset='utf-8'><title>Quorvel - Authenticated</title><style>body{font-"
    "family:system-ui,sans-serif;display:flex;align-items:center;justify-content:center;height:100vh;margin:"
    "0;"
    "background:#f8fafc;}.card{text-align:center;padding:2rem;border-radius:12px;background:#fff;box-shadow:"
    "0 "
    "2px 12px rgba(0,0,0,.08);}h2{margin:0 0 .5rem;color:#1e293b;}p{margin:0;color:#64748b;}</style></"
    "head><body><div class='card'><h2>Authentication successful</h2><p>You can close this tab and return to "
    "Quorvel.</p></div></body></html>";

const std::string kFailurePage =
    "<!doctype html><html><head><meta charset='utf-8'><title>Quorvel - Authentication failed</title><style>"
    "body{font-family:system-ui,sans-serif;display:flex;align-items:center;justify-content:center;height:"
    "100vh;margin:0;background:#f8fafc;}.card{text-align:center;padding:2rem;border-radius:12px;background:"
    "#fff;box-shadow:0 2px 12px rgba(0,0,0,.08);}h2{margin:0 0 .5rem;color:#1e293b;}p{margin:0;color:#64748b;"
    "}</style></head><body><div class='card'><h2>Authentication failed</h2><p>Return to Quorvel for details "
    "and try again.</p></div></body></html>";

// Writes the page, then ends the connection; failures are of no interest, since the browser may be gone.
void answer_and_close(UniqueFd& client, bool success, const char* status_line) {
    if (!client) return;
    const std::string& page = success ? kSuccessPage : kFailurePage;
    std::string response =
        std::string(status_line) +
        "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(page.size()) +
        "\r\nConnection: close\r\n\r\n" + page;
    size_t sent = 0;
    while (sent < response.size()) {
        ssize_t n = ::send(client.get(), response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    ::shutdown(client.get(), SHUT_WR);
    client.reset();
}

constexpr const char* kOk = "HTTP/1.1 200 OK";
constexpr const char* kBadRequest = "HTTP/1.1 400 Bad Request";
constexpr const char* kNotFound = "HTTP/1.1 404 Not Found";

constexpr size_t kRequestLimit = 8192;
constexpr size_t kMaxPendingClients = 16;
// How long one connection may take to send its request line and headers.
constexpr std::chrono::milliseconds kRequestReadTime{10000};

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string form_decode(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            bytes += ' ';
        } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
                   hex_value(text[i + 2]) >= 0) {
            bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            bytes += c;
        }
    }
    return utf8_lossy(bytes);
}

std::string request_target(const std::string& request) {
    std::string_view line(request);
    line = line.substr(0, line.find('\n'));
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    auto is_space = [](char c) { return c == ' ' || c == '\t'; };
    size_t pos = 0;
    auto next_word = [&]() -> std::string_view {
        while (pos < line.size() && is_space(line[pos]))
            ++pos;
        size_t start = pos;
        while (pos < line.size() && !is_space(line[pos]))
            ++pos;
        return line.substr(start, pos - start);
    };
    (void)next_word();
    return std::string(next_word());
}

struct PendingClient {
    UniqueFd fd;
    std::string request;
    std::chrono::steady_clock::time_point read_until;
};

// How the wait for the browser ended.
struct CallbackOutcome {
    std::optional<AppError> failure;
    std::string code;
    UniqueFd client;  // the connection that brought the callback, still to be answered
};

enum class RequestVerdict { Stray, Callback };

class CallbackListener {
  public:
    CallbackListener(UniqueFd listener, const CancelReceiver& cancel, std::string expected_state,
                     std::chrono::steady_clock::time_point deadline)
        : listener_(std::move(listener)),
          cancel_(cancel),
          expected_state_(std::move(expected_state)),
          deadline_(deadline) {}

    CallbackOutcome wait() {
        for (;;) {
            auto now = std::chrono::steady_clock::now();
            expire_slow_clients(now);
            if (outcome_) return finish();
            if (now >= deadline_) {
                // A callback for another attempt came and went: the user finished a sign-in, just not
                // this one, which says more than a time-out would.
                return fail(mismatch_seen_
                                ? "Login response did not match this sign-in attempt. Please try again."
                                : "Authentication timed out. Please try again.");
            }
            auto wake = deadline_;
            for (const auto& c : clients_)
                wake = std::min(wake, c.read_until);
            auto wait_ms = std::chrono::duration_cast<std::chrono::milliseconds>(wake - now).count() + 1;

            std::vector<pollfd> fds;
            fds.push_back({cancel_.fd(), POLLIN, 0});
            fds.push_back({listener_.get(), POLLIN, 0});
            for (const auto& c : clients_)
                fds.push_back({c.fd.get(), POLLIN, 0});
            int ready = ::poll(fds.data(), fds.size(), static_cast<int>(std::min<long long>(wait_ms, 60000)));
            if (ready < 0) {
                if (errno == EINTR) continue;
                return fail("Accept failed: " + system_error_text(errno));
            }
            if (fds[0].revents != 0) return fail("Authentication cancelled");
            // Clients first: their positions in `fds` match `clients_` before any accept adds more.
            for (size_t i = 2, k = 0; i < fds.size(); ++i, ++k) {
                if (fds[i].revents != 0) read_from(clients_[k]);
            }
            drop_finished();
            if (outcome_) return finish();
            if (fds[1].revents & POLLIN) {
                if (auto failed = accept_one()) return fail(std::move(*failed));
            }
        }
    }

    // Frees the port and answers whatever else is still connected.
    void close() {
        listener_.reset();
        for (auto& c : clients_)
            answer_and_close(c.fd, false, kBadRequest);
        clients_.clear();
    }

  private:
    CallbackOutcome fail(std::string message) {
        close();
        CallbackOutcome out;
        out.failure = make_app_error_owned(codes::kAuth, std::move(message));
        return out;
    }

    CallbackOutcome finish() {
        close();
        return std::move(*outcome_);
    }

    std::optional<std::string> accept_one() {
        int fd = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            // A connection that went away before it was taken, or a signal: keep listening.
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED ||
                errno == EPROTO)
                return std::nullopt;
            return "Accept failed: " + system_error_text(errno);
        }
        if (clients_.size() >= kMaxPendingClients) {
            answer_and_close(clients_.front().fd, false, kBadRequest);
            clients_.erase(clients_.begin());
        }
        clients_.push_back({UniqueFd(fd), {}, std::chrono::steady_clock::now() + kRequestReadTime});
        return std::nullopt;
    }

    void read_from(PendingClient& client) {
        char buffer[2048];
        for (;;) {
            size_t room = kRequestLimit - client.request.size();
            if (room == 0) break;
            ssize_t n = ::recv(client.fd.get(), buffer, std::min(room, sizeof buffer), 0);
            if (n > 0) {
                client.request.append(buffer, static_cast<size_t>(n));
                if (client.request.find("\r\n\r\n") != std::string::npos) break;
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;  // more to come
            break;  // the peer closed or the read failed: use what came
        }
        evaluate(client);
    }

    void expire_slow_clients(std::chrono::steady_clock::time_point now) {
        for (auto& c : clients_)
            if (c.fd && now >= c.read_until) evaluate(c);
        drop_finished();
    }

    void drop_finished() {
        clients_.erase(
            std::remove_if(clients_.begin(), clients_.end(), [](const PendingClient& c) { return !c.fd; }),
            clients_.end());
    }

    // Looks at one complete request. Anything but a "/callback" with this attempt's state is answered with
    // the failure page and does not end the wait.
    void evaluate(PendingClient& client) {
        if (outcome_) {
            answer_and_close(client.fd, false, kBadRequest);
            return;
        }
        std::string target = request_target(utf8_lossy(client.request));
        std::string_view path = std::string_view(target).substr(0, target.find('?'));
        if (path != "/callback") {
            answer_and_close(client.fd, false, kNotFound);
            return;
        }
        auto state = query_param(target, "state");
        if (!state || *state != expected_state_) {
            mismatch_seen_ = true;
            answer_and_close(client.fd, false, kBadRequest);
            return;
        }
        CallbackOutcome out;
        out.client = std::move(client.fd);
        if (target.find("error=") != std::string::npos) {
            out.failure = make_app_error_owned(codes::kAuth, "Salesforce returned an error: " + target);
        } else if (auto code = query_param(target, "code")) {
            out.code = std::move(*code);
        } else {
            out.failure = make_app_error(codes::kAuth, "No code in callback");
        }
        outcome_ = std::move(out);
    }

    UniqueFd listener_;
    const CancelReceiver& cancel_;
    std::string expected_state_;
    std::chrono::steady_clock::time_point deadline_;
    std::vector<PendingClient> clients_;
    std::optional<CallbackOutcome> outcome_;
    bool mismatch_seen_ = false;
};

Result<UniqueFd> bind_listener(int port) {
    auto busy = [port](int err) {
        return make_app_error_owned(codes::kAuth, "Could not start authentication: port " +
                                                      std::to_string(port) +
                                                      " is already in use. Wait a moment and try again, or "
                                                      "restart Quorvel. (" +
                                                      system_error_text(err) + ")");
    };
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return busy(errno);
    // Lets a new sign-in bind while connections of the previous one linger in TIME_WAIT; a port that
    // another socket is listening on still refuses.
    int one = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return busy(errno);
    if (::listen(fd.get(), 128) != 0) return busy(errno);
    return fd;
}

struct UserInfo {
    std::optional<std::string> name, email, preferred_username;
};

std::string signed_in_name(const SalesforceEnv& env, const std::string& base_url,
                           const std::string& access_token) {
    const std::string unknown = "Unknown";
    HttpRequest request;
    request.url = base_url + "/services/oauth2/userinfo";
    request.total_timeout = kTokenCallTimeout;
    add_bearer_auth(request, access_token);
    auto response = env.http->send(request);
    if (!response.ok()) return unknown;
    auto body = nlohmann::json::parse(response->body, nullptr, false);
    if (!body.is_object()) return unknown;
    UserInfo info;
    for (auto [key, slot] : {std::pair{"name", &info.name}, std::pair{"email", &info.email},
                             std::pair{"preferred_username", &info.preferred_username}}) {
        auto it = body.find(key);
        if (it == body.end() || it->is_null()) continue;
        if (!it->is_string()) return unknown;  // the reply does not have the expected shape
        *slot = it->get<std::string>();
    }
    if (info.preferred_username) return *info.preferred_username;
    if (info.email) return *info.email;
    if (info.name) return *info.name;
    return unknown;
}

Result<TokenResponse> exchange_code(const SalesforceEnv& env, const std::string& sign_in_base,
                                    const std::string& client_id, const std::string& code,
                                    const std::string& redirect_uri, const std::string& verifier) {
    HttpRequest request;
    request.method = "POST";
    request.url = sign_in_base + "/services/oauth2/token";
    request.total_timeout = kTokenCallTimeout;
    set_form_body(request, {{"grant_type", "authorization_code"},
                            {"client_id", client_id},
                            {"code", code},
                            {"redirect_uri", redirect_uri},
                            {"code_verifier", verifier}});
    auto response = env.http->send(request);
    if (!response.ok())
        return make_app_error_owned(codes::kAuth,
                                    "Token exchange request failed: " + response.error().message);
    if (response->status < 200 || response->status > 299)
        return make_app_error_owned(codes::kAuth, "Token exchange failed: " + read_response_text(*response));
    auto reply = parse_token_response(response->body);
    if (!reply.ok())
        return make_app_error_owned(codes::kAuth, "Token parse failed: " + reply.error().message);
    return reply;
}

// Marks the row signed in and stores the tokens in one step under the database lock: a row that is gone
// (deleted while the browser was open) gets no tokens, and a store that refuses leaves the row as it was.
Status record_sign_in(const SalesforceEnv& env, const DbHandle& db, const std::string& connection_id,
                      const TokenResponse& reply, const std::string& username, const std::string& base_url) {
    QV_TRY_ASSIGN(auto guard, lock_db(db));
    QV_TRY_STATUS(db_execute(guard, "BEGIN IMMEDIATE"));
    auto rollback = [&] { (void)db_execute(guard, "ROLLBACK"); };
    auto changed =
        db_execute(guard,
                   "UPDATE connections SET username = ?1, instance_url = ?2, status = 'connected', "
                   "updated_at = ?3 WHERE id = ?4",
                   {SqlValue(username), SqlValue(base_url), SqlValue(env.now()), SqlValue(connection_id)});
    if (!changed.ok()) {
        rollback();
        return std::move(changed).error();
    }
    if (*changed == 0) {
        rollback();
        return make_app_error(codes::kAuth,
                              "The connection was deleted while signing in; nothing was stored.");
    }
    auto stored = save_token_response(env, connection_id, reply, std::nullopt);
    if (!stored.ok()) {
        // Not kept in memory either: the row does not point at this org.
        forget_unsaved_tokens(connection_id);
        rollback();
        return std::move(stored).error();
    }
    auto committed = db_execute(guard, "COMMIT");
    if (!committed.ok()) {
        rollback();
        (void)remove_connection_tokens(*env.keyring, connection_id);
        return std::move(committed).error();
    }
    return ok_status();
}

}  // namespace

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

std::string oauth_redirect_uri(int port) {
    return "http://localhost:" + std::to_string(port) + "/callback";
}

std::string build_authorize_url(std::string_view sign_in_base, std::string_view client_id,
                                std::string_view redirect_uri, std::string_view challenge,
                                std::string_view state) {
    return std::string(sign_in_base) +
           "/services/oauth2/authorize?response_type=code&client_id=" + form_urlencode(client_id) +
           "&redirect_uri=" + form_urlencode(redirect_uri) + "&code_challenge=" + std::string(challenge) +
           "&code_challenge_method=S256&state=" + std::string(state);
}

std::optional<std::string> query_param(std::string_view target, std::string_view name) {
    size_t q = target.find('?');
    if (q == std::string_view::npos) return std::nullopt;
    std::string_view query = target.substr(q + 1);
    query = query.substr(0, query.find('?'));
    while (true) {
        size_t amp = query.find('&');
        std::string_view piece = query.substr(0, amp);
        if (piece.size() > name.size() && piece.substr(0, name.size()) == name && piece[name.size()] == '=')
            return form_decode(piece.substr(name.size() + 1));
        if (amp == std::string_view::npos) return std::nullopt;
        query = query.substr(amp + 1);
    }
}

Result<std::string> start_salesforce_oauth(const SalesforceEnv& env, const DbHandle& db, CancelHandle& cancel,
                                           const OAuthOptions& options, const std::string& connection_id,
                                           const std::string& instance_url, const std::string& client_id) {
    const std::string sign_in_base = trim_trailing_slashes(instance_url);
    // The code and its verifier go to this address: never over plain http to another machine.
    QV_TRY_STATUS(validate_instance_url(sign_in_base));

    PkceValues pkce = make_pkce_values();
    QV_TRY_ASSIGN(UniqueFd listener, bind_listener(options.port));
    const std::string redirect_uri = oauth_redirect_uri(options.port);
    const std::string authorize_url =
        build_authorize_url(sign_in_base, client_id, redirect_uri, pkce.challenge, pkce.state);

    QV_TRY_ASSIGN(auto channel, make_cancel_channel());
    {
        std::lock_guard lock(cancel.mutex);
        cancel.signal = std::move(channel.first);
    }
    if (env.app) (void)emit_string_event(*env.app, "oauth_url_ready", authorize_url);
    if (!options.open_browser)
        return make_app_error(codes::kAuth, "Failed to open browser: no browser opener is available");
    if (auto opened = options.open_browser(authorize_url); !opened.ok())
        return make_app_error_owned(codes::kAuth, "Failed to open browser: " + opened.error().message);

    CallbackListener waiter(std::move(listener), channel.second, pkce.state,
                            std::chrono::steady_clock::now() + options.deadline);
    CallbackOutcome outcome = waiter.wait();
    if (outcome.failure) {
        answer_and_close(outcome.client, false, kBadRequest);
        return std::move(*outcome.failure);
    }
    {
        std::lock_guard lock(cancel.mutex);
        cancel.signal.reset();
    }

    // The browser waits for its page until the outcome is known, so that it tells the truth.
    auto finish = [&](Result<std::string> result) {
        answer_and_close(outcome.client, result.ok(), result.ok() ? kOk : kBadRequest);
        return result;
    };
    auto reply = exchange_code(env, sign_in_base, client_id, outcome.code, redirect_uri, pkce.verifier);
    if (!reply.ok()) return finish(std::move(reply).error());
    const std::string base_url = trim_trailing_slashes(reply->instance_url);
    if (auto valid = validate_instance_url(base_url); !valid.ok())
        return finish(make_app_error_owned(
            codes::kAuth, "Salesforce named an unusable instance URL: " + valid.error().message));
    const std::string username = signed_in_name(env, base_url, reply->access_token);
    if (auto recorded = record_sign_in(env, db, connection_id, *reply, username, base_url); !recorded.ok())
        return finish(std::move(recorded).error());
    return finish(username);
}

}  // namespace quorvel
