// The callback listener: one poll loop over the cancel signal, the listening socket and the connections
// it has taken, each read under a size and a time cap.
#include "salesforce/oauth_listener.h"

#include "core/os_error.h"
#include "core/utf8.h"
#include "salesforce/oauth_pages.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace quorvel {
namespace {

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

class CallbackListener {
  public:
    CallbackListener(CallbackListeners listeners, int cancel_fd, std::string expected_state,
                     std::chrono::steady_clock::time_point deadline)
        : listeners_(std::move(listeners)),
          cancel_fd_(cancel_fd),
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
            fds.push_back({cancel_fd_, POLLIN, 0});
            // A missing socket (-1) is left out by poll.
            fds.push_back({listeners_.v4.get(), POLLIN, 0});
            fds.push_back({listeners_.v6.get(), POLLIN, 0});
            for (const auto& c : clients_)
                fds.push_back({c.fd.get(), POLLIN, 0});
            int ready = ::poll(fds.data(), fds.size(), static_cast<int>(std::min<long long>(wait_ms, 60000)));
            if (ready < 0) {
                if (errno == EINTR) continue;
                return fail("Accept failed: " + os_error_text(errno));
            }
            if (fds[0].revents != 0) return fail("Authentication cancelled");
            // Clients first: their positions in `fds` match `clients_` before any accept adds more.
            for (size_t i = 3, k = 0; i < fds.size(); ++i, ++k) {
                if (fds[i].revents != 0) read_from(clients_[k]);
            }
            drop_finished();
            if (outcome_) return finish();
            for (size_t i : {size_t{1}, size_t{2}}) {
                if (fds[i].revents & POLLIN) {
                    if (auto failed = accept_one(fds[i].fd)) return fail(std::move(*failed));
                }
            }
        }
    }

    // Frees the port and answers whatever else is still connected.
    void close() {
        listeners_.v4.reset();
        listeners_.v6.reset();
        for (auto& c : clients_)
            answer_and_close(c.fd, false, kStatusBadRequest);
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

    std::optional<std::string> accept_one(int listener) {
        int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            // A connection that went away before it was taken, or a signal: keep listening.
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED ||
                errno == EPROTO)
                return std::nullopt;
            return "Accept failed: " + os_error_text(errno);
        }
        if (clients_.size() >= kMaxPendingClients) {
            answer_and_close(clients_.front().fd, false, kStatusBadRequest);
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
            answer_and_close(client.fd, false, kStatusBadRequest);
            return;
        }
        std::string target = request_target(utf8_lossy(client.request));
        std::string_view path = std::string_view(target).substr(0, target.find('?'));
        if (path != "/callback") {
            answer_and_close(client.fd, false, kStatusNotFound);
            return;
        }
        auto state = query_param(target, "state");
        if (!state || *state != expected_state_) {
            mismatch_seen_ = true;
            answer_and_close(client.fd, false, kStatusBadRequest);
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

    CallbackListeners listeners_;
    int cancel_fd_;
    std::string expected_state_;
    std::chrono::steady_clock::time_point deadline_;
    std::vector<PendingClient> clients_;
    std::optional<CallbackOutcome> outcome_;
    bool mismatch_seen_ = false;
};

}  // namespace

Result<CallbackListeners> bind_listener(int port) {
    auto busy = [port](std::string_view address, int err) {
        return make_app_error_owned(codes::kAuth, "Could not start authentication: port " +
                                                      std::to_string(port) +
                                                      " is already in use. Wait a moment and try again, or "
                                                      "restart Quorvel. (" +
                                                      std::string(address) + ": " + os_error_text(err) + ")");
    };
    // Lets a new sign-in bind while connections of the previous one linger in TIME_WAIT; a port that
    // another socket is listening on still refuses.
    auto listening = [](int family) {
        UniqueFd fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (!fd) return fd;
        int one = 1;
        ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (family == AF_INET6) ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
        return fd;
    };
    CallbackListeners out;
    out.v4 = listening(AF_INET);
    if (!out.v4) return busy("127.0.0.1", errno);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(out.v4.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return busy("127.0.0.1", errno);
    if (::listen(out.v4.get(), 128) != 0) return busy("127.0.0.1", errno);

    // The redirect names "localhost", which the browser may reach at ::1 first: whoever listens there
    // would receive the code. Without IPv6, or without ::1 on this machine, nobody can.
    out.v6 = listening(AF_INET6);
    if (!out.v6) {
        if (errno == EAFNOSUPPORT) return out;
        return busy("::1", errno);
    }
    sockaddr_in6 addr6{};
    addr6.sin6_family = AF_INET6;
    addr6.sin6_port = htons(static_cast<uint16_t>(port));
    addr6.sin6_addr = in6addr_loopback;
    if (::bind(out.v6.get(), reinterpret_cast<sockaddr*>(&addr6), sizeof addr6) != 0) {
        if (errno == EADDRNOTAVAIL) {
            out.v6.reset();
            return out;
        }
        return busy("::1", errno);
    }
    if (::listen(out.v6.get(), 128) != 0) return busy("::1", errno);
    return out;
}

CallbackOutcome wait_for_callback(CallbackListeners listeners, int cancel_fd, std::string expected_state,
                                  std::chrono::steady_clock::time_point deadline) {
    CallbackListener waiter(std::move(listeners), cancel_fd, std::move(expected_state), deadline);
    return waiter.wait();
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

}  // namespace quorvel
