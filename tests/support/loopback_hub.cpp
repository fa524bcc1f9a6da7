// The loopback model hub: a small blocking HTTP/1.1 server, one thread per connection.
#include "support/loopback_hub.h"
#include "support/loopback_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>

namespace quorvel::testing {

namespace {

// One send may take only part of the data, so the loop goes on with the remainder. MSG_NOSIGNAL
// turns a client that hung up into a false result; otherwise SIGPIPE could end the whole test
// process.
bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Gives "" when the header is absent. Lowering the case keeps the length, so an offset found in
// the lowered copy also fits the original, from which the value is taken with its case intact.
std::string header_value(const std::string& head, const std::string& name) {
    std::string lower_head = head, lower_name = name + ":";
    for (char& c : lower_head)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (char& c : lower_name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The line break before the name and the colon after it keep "Range" from matching inside
    // "If-Range".
    auto at = lower_head.find("\r\n" + lower_name);
    if (at == std::string::npos) return "";
    auto start = at + 2 + lower_name.size();
    auto end = head.find("\r\n", start);
    std::string value = head.substr(start, end - start);
    while (!value.empty() && value.front() == ' ')
        value.erase(0, 1);
    return value;
}

}  // namespace

// The socket is already listening when the thread starts, so a client may connect at once and
// waits in the backlog until it is accepted.
LoopbackHub::LoopbackHub() {
    const testing::LoopbackListener listener = testing::listen_on_loopback();
    listen_fd_ = listener.fd;
    port_ = listener.port;
    acceptor_ = std::thread([this] { accept_loop(); });
}

// The order matters. released_ frees stalled replies, which would otherwise block their joins for
// good, and joining the acceptor first means connections_ no longer grows while it is walked
// without the lock.
LoopbackHub::~LoopbackHub() {
    stopping_ = true;
    released_ = true;
    acceptor_.join();
    ::close(listen_fd_);
    for (auto& t : connections_)
        t.join();
}

std::string LoopbackHub::base_url() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/";
}

// The body is held by a shared pointer, so a reply in progress keeps its bytes even if the path is
// given another file meanwhile.
void LoopbackHub::add_file(const std::string& path, std::string body, HubBehaviour behaviour) {
    std::lock_guard lock(mutex_);
    files_[path] = {std::make_shared<const std::string>(std::move(body)), std::move(behaviour)};
}

// Keeps the stored body. A request that has already looked up its file goes on with its own copy
// of the old behaviour.
void LoopbackHub::set_behaviour(const std::string& path, HubBehaviour behaviour) {
    std::lock_guard lock(mutex_);
    files_[path].second = std::move(behaviour);
}

std::vector<std::string> LoopbackHub::ranges() const {
    std::lock_guard lock(mutex_);
    return ranges_;
}

std::vector<std::string> LoopbackHub::if_ranges() const {
    std::lock_guard lock(mutex_);
    return if_ranges_;
}

// The quotes are part of the value, as ETag syntax requires. std::hash is only sure to repeat
// within one run of a program, so the result shouldn't be written into a test as a constant.
std::string LoopbackHub::etag_for(const std::string& body) {
    return "\"" + std::to_string(std::hash<std::string>{}(body)) + "\"";
}

void LoopbackHub::accept_loop() {
    while (!stopping_) {
        pollfd p{listen_fd_, POLLIN, 0};
        // The 50 ms limit lets the loop notice stopping_ when no client connects; a plain accept
        // could block the destructor's join.
        if (::poll(&p, 1, 50) <= 0) continue;
        int fd = ::accept(listen_fd_, nullptr, nullptr);
        if (fd < 0) continue;
        std::lock_guard lock(mutex_);
        connections_.emplace_back([this, fd] {
            serve(fd);
            ::close(fd);
        });
    }
}

// Answers one request, after which the caller closes the connection. The first case that fits
// wins: unknown path, redirect, fixed status, then the file itself.
void LoopbackHub::serve(int fd) {
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        // A client that leaves before its headers are complete gets no reply and adds nothing to
        // ranges_ or if_ranges_.
        if (n <= 0) return;
        head.append(buffer, static_cast<size_t>(n));
    }
    const auto first_space = head.find(' ');
    // Skips the space and the slash: "GET /a/b HTTP/1.1" has spaces at 3 and 8, so 3 characters
    // from 5 give "a/b", the form files_ uses as its key.
    std::string path = head.substr(first_space + 2, head.find(' ', first_space + 1) - first_space - 2);
    std::string range = header_value(head, "Range");
    const std::string if_range = header_value(head, "If-Range");
    std::shared_ptr<const std::string> shared;
    HubBehaviour b;
    bool known = false;
    {
        // The lock covers only the lookup and the copies, so a slow or stalled reply doesn't hold
        // up other connections.
        std::lock_guard lock(mutex_);
        ranges_.push_back(range);
        if_ranges_.push_back(if_range);
        if (auto it = files_.find(path); it != files_.end()) {
            shared = it->second.first;
            b = it->second.second;
            known = true;
            // A redirect is answered once; the target path then serves the same file as it is.
            if (b.redirect_to) it->second.second.redirect_to.reset();
        }
    }
    if (!known) {
        send_all(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\nConnection: close\r\n\r\nnot found");
        return;
    }
    if (b.redirect_to) {
        {
            // The target shares the body but gets default behaviour, so the other settings of the
            // first path don't follow the redirect.
            std::lock_guard lock(mutex_);
            files_[*b.redirect_to] = {shared, HubBehaviour{}};
        }
        send_all(fd, "HTTP/1.1 302 Found\r\nLocation: /" + *b.redirect_to +
                         "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return;
    }
    if (b.status) {
        const std::string text = "status " + std::to_string(b.status);
        send_all(fd, "HTTP/1.1 " + std::to_string(b.status) + " Status\r\nContent-Length: " +
                         std::to_string(text.size()) + "\r\nConnection: close\r\n\r\n" + text);
        return;
    }
    const std::string& body = *shared;
    int status = 200;
    std::string extra;
    const std::string etag = b.etag.value_or(etag_for(body));
    if (!etag.empty()) extra += "ETag: " + etag + "\r\n";
    if (b.last_modified) extra += "Last-Modified: " + *b.last_modified + "\r\n";
    // A range asked of another version of the file than this one: the whole file instead.
    if (!if_range.empty() && if_range != etag && (!b.last_modified || if_range != *b.last_modified))
        range.clear();
    // Offset of the first body byte to send; only the start of a range is read, and its end is
    // ignored.
    size_t from = 0;
    if (b.content_range) {
        status = 206;
        extra += "Content-Range: " + *b.content_range + "\r\n";
        from = range.rfind("bytes=", 0) == 0 ? std::stoull(range.substr(6)) : 0;
    } else if (!b.ignore_range && range.rfind("bytes=", 0) == 0) {
        from = std::stoull(range.substr(6));
        // This also catches every range on an empty body, so size() - 1 below can't wrap around.
        if (from >= body.size()) {
            send_all(fd, "HTTP/1.1 416 Range Not Satisfiable\r\n" + extra + "Content-Range: bytes */" +
                             std::to_string(body.size()) +
                             "\r\nContent-Length: 9\r\nConnection: close\r\n\r\n" + "no range.");
            return;
        }
        status = 206;
        // For a 1000-byte body, "bytes=400-" gives "bytes 400-999/1000" and a Content-Length of
        // 600.
        extra += "Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(body.size() - 1) +
                 "/" + std::to_string(body.size()) + "\r\n";
    }
    // The fixed Content-Range case doesn't check its offset against the size, and substr throws
    // past the end, hence the min.
    std::string_view rest = std::string_view(body).substr(std::min(from, body.size()));
    std::string reply = "HTTP/1.1 " + std::to_string(status) + (status == 206 ? " Partial Content" : " OK") +
                        "\r\nContent-Type: application/octet-stream\r\n" + extra + "Connection: close\r\n";
    if (!b.no_length) reply += "Content-Length: " + std::to_string(rest.size()) + "\r\n";
    reply += "\r\n";
    if (!send_all(fd, reply)) return;
    if (b.stall_after) {
        send_all(fd, rest.substr(0, std::min(*b.stall_after, rest.size())));
        // Holds the connection open and silent until release_stalls() or the destructor sets
        // released_.
        while (!released_)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return;
    }
    if (b.cut_after) {
        // The headers have already promised all of rest, so the close that follows looks like a
        // broken download.
        send_all(fd, rest.substr(0, std::min(*b.cut_after, rest.size())));
        return;
    }
    for (size_t at = 0; at < rest.size(); at += 1 << 20)
        if (!send_all(fd, rest.substr(at, 1 << 20))) return;
}

}  // namespace quorvel::testing
