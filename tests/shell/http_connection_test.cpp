// The buffered connection stream under httplib's request handling, driven over a plain loopback socket:
// bodies in odd pieces, several requests in one write, and bodies shorter or longer than they declare.
#include "shell/http_connection.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace quorvel {
namespace {

// Drives a LoopbackHttpServer with raw socket writes, so the tests decide where a request is cut,
// how many share a write and when the sending side closes. The /echo handler answers with the
// length and a checksum of the body it read, and answer_of computes the same text for the expected
// body. A test builds requests from head and patterned, passes them to exchange and searches the
// returned text. Bodies that end early are counted in cut_short_.
class ConnectionStreamTest : public ::testing::Test {
  protected:
    void SetUp() override {
        server_.Post("/echo", [this](const httplib::Request&, httplib::Response& res,
                                     const httplib::ContentReader& reader) {
            std::string body;
            // The reader returns false when the body ends before its declared length. The handler
            // then counts that and sets no content.
            if (!reader([&](const char* data, std::size_t length) {
                    body.append(data, length);
                    return true;
                })) {
                ++cut_short_;
                return;
            }
            // Order matters to this sum, so swapped bytes show: "ab" gives 97 * 31 + 98 = 3105.
            // Long bodies wrap around at 64 bits, which is defined for unsigned types. answer_of
            // must keep the same formula.
            std::uint64_t sum = 0;
            for (unsigned char c : body)
                sum = sum * 31 + c;
            res.set_content(std::to_string(body.size()) + " " + std::to_string(sum), "text/plain");
        });
        // Binding before the thread starts makes the port known here, and connections can be made
        // once the loop below sees the server running.
        port_ = server_.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port_, 0);
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    void TearDown() override {
        server_.stop();
        thread_.join();
    }

    // Sends `pieces` one send each with a short pause after each, optionally closes the sending side,
    // and returns everything the server writes until it closes.
    std::string exchange(const std::vector<std::string>& pieces, bool close_sending = false) const {
        // Reads until the server closes, so the last request must ask for that with Connection:
        // close, or close_sending must be set. Otherwise the call lasts until the receive limit.
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port_));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        // Without this the kernel may hold back a small piece and join it to the next one, and the
        // cuts would be lost.
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // After 10 s of silence recv fails, which ends the reading loop with what has come so far.
        timeval limit{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        for (const auto& piece : pieces) {
            // send may take less than it is given, so the loop goes on from the first unsent byte.
            for (std::size_t sent = 0; sent < piece.size();) {
                ssize_t n = ::send(fd, piece.data() + sent, piece.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) break;
                sent += static_cast<std::size_t>(n);
            }
            // Lets the server take what has come so far, so the next piece arrives on its own.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // Closes one direction: the server sees the end of the input while its answers can still
        // be read.
        if (close_sending) ::shutdown(fd, SHUT_WR);
        std::string out;
        char buffer[65536];
        for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
            out.append(buffer, static_cast<std::size_t>(n));
        ::close(fd);
        return out;
    }

    static std::string head(std::size_t length, bool close) {
        return "POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/plain\r\nContent-Length: " +
               std::to_string(length) + (close ? "\r\nConnection: close" : "") + "\r\n\r\n";
    }
    static std::string answer_of(const std::string& body) {
        std::uint64_t sum = 0;
        for (unsigned char c : body)
            sum = sum * 31 + c;
        return std::to_string(body.size()) + " " + std::to_string(sum);
    }
    static std::size_t count(const std::string& text, const std::string& part) {
        std::size_t found = 0;
        for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++found;
        return found;
    }

    LoopbackHttpServer server_;
    std::thread thread_;
    int port_ = 0;
    // Atomic because the handler raises it on a server thread while the test reads it on its own.
    std::atomic<int> cut_short_{0};
};

// Steps through the alphabet by 7 and shifts by one more letter every 251 bytes, so a lost or
// repeated block changes the checksum even when its length is a multiple of 26. Index 1 gives 'h',
// and index 251 gives (1757 + 1) % 26 = 16, which is 'q'.
std::string patterned(std::size_t length) {
    std::string out(length, '\0');
    for (std::size_t i = 0; i < length; ++i)
        out[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return out;
}

TEST_F(ConnectionStreamTest, ReadsABodyWhateverPiecesItArrivesIn) {
    const std::string body = patterned(3 * 1024 * 1024 + 17);
    struct Case {
        const char* name;
        std::vector<std::size_t> cuts;  // offsets into head + body where a new send starts
    };
    // Offset of the first body byte. The head ends with two CRLF pairs, so a cut at h - 3 falls
    // between the first CR and its LF.
    const std::size_t h = head(body.size(), true).size();
    // clang-format off
    const std::vector<Case> cases = {
        {"whole", {}},
        {"head byte by byte", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {"head and body apart", {h}},
        {"cut inside the head's last line", {h - 3}},
        {"one body byte, then odd pieces", {h + 1, h + 4097, h + 4098, h + 300000, h + 2 * 1024 * 1024 + 1}},
    };
    // clang-format on
    for (const auto& c : cases) {
        const std::string whole = head(body.size(), true) + body;
        std::vector<std::string> pieces;
        std::size_t from = 0;
        // The cuts must ascend, since each piece runs from the last cut to this one. {h + 1, h +
        // 4097, h + 4098} gives the head with one body byte, then 4096 bytes, then a single one.
        for (std::size_t cut : c.cuts) {
            pieces.push_back(whole.substr(from, cut - from));
            from = cut;
        }
        pieces.push_back(whole.substr(from));
        const std::string reply = exchange(pieces);
        EXPECT_EQ(reply.rfind("HTTP/1.1 200", 0), 0u) << c.name;
        EXPECT_NE(reply.find("\r\n\r\n" + answer_of(body)), std::string::npos) << c.name << ": " << reply;
    }
    EXPECT_EQ(cut_short_, 0);
}

TEST_F(ConnectionStreamTest, AnswersRequestsSentTogetherInOneWriteInOrder) {
    const std::string first = patterned(5000), second = "tiny", third = patterned(300000);
    // The first two heads leave the connection open, and the third closes it, which lets exchange
    // return.
    const std::string reply = exchange({head(first.size(), false) + first + head(second.size(), false) +
                                        second + head(third.size(), true) + third});
    const auto a = reply.find(answer_of(first)), b = reply.find(answer_of(second)),
               c = reply.find(answer_of(third));
    ASSERT_NE(a, std::string::npos) << reply;
    ASSERT_NE(b, std::string::npos) << reply;
    ASSERT_NE(c, std::string::npos) << reply;
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
    EXPECT_EQ(count(reply, "HTTP/1.1 200"), 3u);
}

TEST_F(ConnectionStreamTest, ABodyShorterThanDeclaredReachesNoHandlerAndTheServerGoesOn) {
    const std::string body = patterned(100000);
    // Declares 100010 bytes and sends 100000, then closes the sending side, so the server meets
    // the end of input 10 bytes early.
    const std::string reply = exchange({head(body.size() + 10, false) + body}, true);
    EXPECT_EQ(reply.find("HTTP/1.1 200"), std::string::npos) << reply;
    EXPECT_EQ(cut_short_, 1);
    // A new connection with a correct length shows that the cut-off one did not stop the server.
    const std::string next = exchange({head(body.size(), true) + body});
    EXPECT_NE(next.find(answer_of(body)), std::string::npos) << next;
}

TEST_F(ConnectionStreamTest, BytesBeyondTheDeclaredLengthAreNotPartOfTheBody) {
    const std::string body = patterned(70000);
    // The connection is kept open after the first answer, so the server goes on to read the extra
    // bytes. Closing the sending side ends the exchange.
    const std::string reply =
        exchange({head(body.size(), false) + body + "garbage that is no request\r\n\r\n"}, true);
    EXPECT_EQ(reply.rfind("HTTP/1.1 200", 0), 0u) << reply;
    EXPECT_NE(reply.find(answer_of(body)), std::string::npos) << reply;
    // The rest is read as the next request, which is refused.
    EXPECT_NE(reply.find("HTTP/1.1 400"), std::string::npos) << reply;
}

}  // namespace
}  // namespace quorvel
