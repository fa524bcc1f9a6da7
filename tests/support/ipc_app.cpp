#include "support/ipc_app.h"

#include "core/clock.h"
#include "core/memory_release.h"
#include "core/sqlite.h"
#include "lib/setup.h"
#include "salesforce/auth.h"
#include "salesforce/client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace quorvel::testing {

IpcApp::IpcApp(const std::filesystem::path& data_dir) {
    register_all_commands(registry_);
    context_ = build_app_context(assets_);
    events_ = std::make_shared<EventHub>();
    app_ = AppHandle{events_, std::make_shared<StateRegistry>()};
    bridge_ = std::make_unique<ShellBridge>(context_, registry_, app_);
    server_ = std::make_unique<BrowserServer>(assets_, *bridge_, events_, make_session_token());
    auto bound = server_->bind(0);
    if (!bound.ok()) throw std::runtime_error(bound.error().message);
    port_ = *bound;
    SetupShell shell{app_,
                     [data_dir] { return std::optional(data_dir); },
                     [data_dir] { return std::optional(data_dir / "Documents"); },
                     {}};
    if (Status prepared = prepare_application(shell); !prepared.ok())
        throw std::runtime_error(prepared.error().message);
    thread_ = std::thread([this] { server_->run(); });
}

IpcApp::~IpcApp() {
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

const DbHandle& IpcApp::db() const {
    return *app_.states->get<DbHandle>();
}

void IpcApp::connect(FakeSalesforceOrg& org, const std::string& connection_id) {
    const std::string token = connection_id + "-token";
    org.accept_access_token(token);
    connect(org.instance_url(), connection_id, token);
}

void IpcApp::connect(const std::string& instance_url, const std::string& connection_id,
                     const std::string& token) {
    if (auto guard = lock_db(db()); guard.ok()) {
        (void)db_execute(
            *guard,
            "INSERT INTO connections (id, name, instance_url, client_id, created_at, updated_at) "
            "VALUES (?1, ?1, ?2, 'c', 1, 1)",
            {SqlValue(connection_id), SqlValue(instance_url)});
    }
    (void)store_token_bundle(default_salesforce_env(), connection_id,
                             {token, std::nullopt, now_unix_seconds() + 3600});
}

std::shared_ptr<WaitingReply> IpcApp::call(const std::string& command, nlohmann::ordered_json args) {
    auto channel = std::make_shared<WaitingReply>();
    EXPECT_TRUE(bridge_->call(command, std::move(args), std::make_shared<Reply>(channel))) << command;
    return channel;
}

IpcAnswer IpcApp::post(const std::string& command, const std::string& body) {
    return post_ipc(port_, token(), command, body);
}

// A loopback HTTP/1.1 exchange on a plain socket, so that the reply's bytes go from the kernel straight
// into the one buffer that keeps them, as a browser reads them: a client library's small read buffer
// would add a copy of the whole reply to every measurement.
class PlainConnection {
  public:
    explicit PlainConnection(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) return;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) close_now();
    }
    ~PlainConnection() { close_now(); }
    PlainConnection(const PlainConnection&) = delete;
    PlainConnection& operator=(const PlainConnection&) = delete;

    bool open() const { return fd_ >= 0; }
    // Whether the server has closed the connection while it was idle, seen without taking a byte.
    bool closed_by_peer() const {
        pollfd watched{fd_, POLLIN | POLLRDHUP, 0};
        if (::poll(&watched, 1, 0) <= 0) return false;
        if (watched.revents & (POLLRDHUP | POLLHUP | POLLERR)) return true;
        char byte;
        return ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
    }

    bool send_all(std::string_view bytes) {
        while (!bytes.empty()) {
            ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent < 0 && errno == EINTR) continue;
            if (sent <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
        return true;
    }

    // One line without its CRLF; false at the end of the stream.
    bool line(std::string& out) {
        out.clear();
        for (;;) {
            auto newline =
                std::find(staged_.begin() + static_cast<std::ptrdiff_t>(taken_), staged_.end(), '\n');
            if (newline != staged_.end()) {
                out.append(staged_, taken_, static_cast<std::size_t>(newline - staged_.begin()) - taken_);
                taken_ = static_cast<std::size_t>(newline - staged_.begin()) + 1;
                if (!out.empty() && out.back() == '\r') out.pop_back();
                return true;
            }
            out.append(staged_.data() + taken_, staged_.size() - taken_);
            if (!refill()) return false;
        }
    }

    // Appends exactly `length` bytes to `out`, the bulk received straight into it.
    bool read_into(std::string& out, std::size_t length) {
        std::size_t have = std::min(length, staged_.size() - taken_);
        out.append(staged_.data() + taken_, have);
        taken_ += have;
        length -= have;
        if (length == 0) return true;
        const std::size_t at = out.size();
        grow(out, at + length);
        out.resize(at + length);
        std::size_t filled = 0;
        while (filled < length) {
            ssize_t got = ::recv(fd_, out.data() + at + filled, length - filled, 0);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                out.resize(at + filled);
                return false;
            }
            filled += static_cast<std::size_t>(got);
        }
        return true;
    }

    // Appends everything up to the end of the stream.
    void read_to_end(std::string& out) {
        out.append(staged_.data() + taken_, staged_.size() - taken_);
        taken_ = staged_.size();
        for (;;) {
            if (out.capacity() - out.size() < kStage) grow(out, out.size() + kStage);
            // Only the part one receive can fill is made part of the text: resizing to the whole capacity
            // would write zeros over all the room set aside, on every receive.
            const std::size_t at = out.size();
            out.resize(std::min(out.capacity(), at + kReceive));
            ssize_t got = ::recv(fd_, out.data() + at, out.size() - at, 0);
            if (got < 0 && errno == EINTR) {
                out.resize(at);
                continue;
            }
            out.resize(at + static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
            if (got <= 0) return;
        }
    }

  private:
    static constexpr std::size_t kStage = 64 * 1024;
    static constexpr std::size_t kReceive = std::size_t{1} << 20;

    // Capacity for at least `wanted` bytes, doubling, with huge pages for a large buffer.
    static void grow(std::string& out, std::size_t wanted) {
        if (wanted <= out.capacity()) return;
        out.reserve(std::max(wanted, out.capacity() * 2));
        if (out.capacity() >= (std::size_t{2} << 20)) advise_huge_pages(out.data(), out.capacity());
    }

    bool refill() {
        staged_.resize(kStage);
        for (;;) {
            ssize_t got = ::recv(fd_, staged_.data(), staged_.size(), 0);
            if (got < 0 && errno == EINTR) continue;
            staged_.resize(static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
            taken_ = 0;
            return got > 0;
        }
    }

    void close_now() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    int fd_ = -1;
    std::string staged_;
    std::size_t taken_ = 0;
};

namespace {

constexpr std::size_t kUnknownLengthReserve = std::size_t{256} << 20;

std::string lowered_header(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

namespace {

std::string request_head(int port, const std::string& token, const std::string& command, std::size_t length,
                         bool keep_alive) {
    return "POST /ipc/" + command + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nAuthorization: Bearer " + token + "\r\nContent-Type: application/json\r\n" +
           (keep_alive ? "" : "Connection: close\r\n") + "Content-Length: " + std::to_string(length) +
           "\r\n\r\n";
}

// Reads one reply as a browser does: by its length, or its chunks, or (a reply with neither) to the end
// of the connection, which `framed` then says.
IpcAnswer read_reply(PlainConnection& connection, bool& framed) {
    framed = true;
    std::string line;
    if (!connection.line(line) || line.rfind("HTTP/1.", 0) != 0 || line.size() < 12)
        return {0, "Failed to read connection"};
    const int status = std::atoi(line.c_str() + 9);
    std::optional<std::size_t> length;
    bool chunked = false;
    bool closing = false;
    while (connection.line(line) && !line.empty()) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string name = lowered_header(line.substr(0, colon));
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(" \t"));
        if (name == "content-length") length = std::strtoull(value.c_str(), nullptr, 10);
        if (name == "transfer-encoding" && lowered_header(value).find("chunked") != std::string::npos)
            chunked = true;
        if (name == "connection" && lowered_header(value) == "close") closing = true;
    }

    std::string reply;
    if (chunked) {
        for (;;) {
            if (!connection.line(line)) return {0, "Failed to read connection"};
            const std::size_t size = std::strtoull(line.c_str(), nullptr, 16);
            if (size == 0) {
                if (!connection.line(line)) return {0, "Failed to read connection"};
                break;
            }
            if (!connection.read_into(reply, size) || !connection.line(line))
                return {0, "Failed to read connection"};
        }
    } else if (length) {
        reply.reserve(*length);
        if (*length >= (std::size_t{2} << 20)) advise_huge_pages(reply.data(), reply.capacity());
        if (!connection.read_into(reply, *length)) return {0, "Failed to read connection"};
    } else {
        // A body that ends with the connection: room for a large one is set aside up front (only what is
        // filled is touched), so it is not copied as it grows.
        framed = false;
        reply.reserve(kUnknownLengthReserve);
        advise_huge_pages(reply.data(), reply.capacity());
        connection.read_to_end(reply);
    }
    return {status, std::move(reply), closing};
}

}  // namespace

IpcAnswer post_ipc(int port, const std::string& token, const std::string& command, const std::string& body) {
    PlainConnection connection(port);
    if (!connection.open()) return {0, "Could not establish connection"};
    if (!connection.send_all(request_head(port, token, command, body.size(), false)) ||
        !connection.send_all(body))
        return {0, "Failed to write connection"};
    bool framed = true;
    return read_reply(connection, framed);
}

KeepAliveClient::KeepAliveClient(int port, std::string token) : port_(port), token_(std::move(token)) {}

KeepAliveClient::~KeepAliveClient() = default;

IpcAnswer KeepAliveClient::post(const std::string& command, const std::string& body) {
    // The server closes a connection left idle past its header time; a browser then takes a new one,
    // and sends again on a new one a request that a kept connection could not take.
    if (connection_ && connection_->closed_by_peer()) connection_.reset();
    for (bool kept = connection_ != nullptr;; kept = false) {
        if (!connection_) {
            connection_ = std::make_unique<PlainConnection>(port_);
            ++connections_;
        }
        if (!connection_->open()) {
            connection_.reset();
            return {0, "Could not establish connection"};
        }
        if (connection_->send_all(request_head(port_, token_, command, body.size(), true)) &&
            connection_->send_all(body))
            break;
        connection_.reset();
        if (!kept) return {0, "Failed to write connection"};
    }
    bool framed = true;
    IpcAnswer answer = read_reply(*connection_, framed);
    if (!framed) unframed_ = true;
    if (!framed || answer.closed || answer.status == 0) connection_.reset();
    return answer;
}

}  // namespace quorvel::testing
