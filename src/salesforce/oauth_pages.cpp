// The two pages the browser sees at the end of a sign-in, and how they are sent.
#include "salesforce/oauth_pages.h"

#include <sys/socket.h>

#include <cerrno>
#include <string>

namespace quorvel {
namespace {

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

}  // namespace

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

}  // namespace quorvel
