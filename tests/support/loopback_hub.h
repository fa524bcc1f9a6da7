// A model hub on a loopback port for download tests: serves "{repo}/resolve/main/{file}" bodies with
// byte ranges and a strong ETag of the body (a range whose If-Range names another version gets the whole
// file), and on request misbehaves (a fixed status, a wrong Content-Range, no length, a body cut
// off or stalled part-way, a redirect, an HTML page in place of the file).
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quorvel::testing {

struct HubBehaviour {
    int status = 0;                       // answer this status (with a short body) instead of the file
    bool ignore_range = false;            // always answer 200 with the whole file
    bool no_length = false;               // no Content-Length: the body ends when the connection closes
    std::optional<size_t> cut_after{};    // close after this many body bytes, Content-Length promising all
    std::optional<size_t> stall_after{};  // send this many body bytes, then nothing until released
    std::optional<std::string> content_range{};  // a 206 with this Content-Range, whatever was asked
    std::optional<std::string> redirect_to{};    // a 302 to this path first
    std::optional<std::string> etag{};           // this ETag instead of the body's ("" for none)
    std::optional<std::string> last_modified{};  // a Last-Modified header, also matched by If-Range
};

class LoopbackHub {
  public:
    LoopbackHub();
    ~LoopbackHub();
    LoopbackHub(const LoopbackHub&) = delete;
    LoopbackHub& operator=(const LoopbackHub&) = delete;

    // "http://127.0.0.1:{port}/"
    std::string base_url() const;
    // `path` without the leading "/", e.g. "owner/repo/resolve/main/model.gguf".
    void add_file(const std::string& path, std::string body, HubBehaviour behaviour = {});
    void set_behaviour(const std::string& path, HubBehaviour behaviour);
    // The Range header of every request so far, "" when there was none.
    std::vector<std::string> ranges() const;
    // The If-Range header of every request so far, "" when there was none.
    std::vector<std::string> if_ranges() const;
    // The ETag served for a body unless a behaviour says otherwise.
    static std::string etag_for(const std::string& body);
    // Ends every stall.
    void release_stalls() { released_ = true; }

  private:
    void accept_loop();
    void serve(int fd);

    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> released_{false};
    mutable std::mutex mutex_;
    std::map<std::string, std::pair<std::shared_ptr<const std::string>, HubBehaviour>> files_;
    std::vector<std::string> ranges_;
    std::vector<std::string> if_ranges_;
    std::vector<std::thread> connections_;
    std::thread acceptor_;
};

}  // namespace quorvel::testing
