// Browser mode's connections over plain loopback sockets: bodies in odd pieces, requests sent together,
// framed replies that let a kept-alive connection carry the next request, refusals answered from the
// header alone, and slow or idle strangers that neither hold the server nor lock the page out.
#include "core/streamed_records.h"
#include "shell/browser_server.h"
#include "support/page_server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quorvel {
namespace {

using Clock = std::chrono::steady_clock;

std::string patterned(std::size_t length) {
    std::string out(length, '\0');
    for (std::size_t i = 0; i < length; ++i)
        out[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return out;
}

std::string checksum_of(const std::string& text) {
    std::uint64_t sum = 0;
    for (unsigned char c : text)
        sum = sum * 31 + c;
    return std::to_string(text.size()) + " " + std::to_string(sum);
}

constexpr int kLargePieces = 40;
std::string large_piece(int step) {
    return "<" + std::to_string(step) + ">" + patterned(300000 + static_cast<std::size_t>(step) * 977);
}

// One client socket, read with a time limit.
class Socket {
  public:
    explicit Socket(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~Socket() { ::close(fd_); }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    bool connected() const { return connected_; }
    bool send(const std::string& bytes) {
        for (std::size_t sent = 0; sent < bytes.size();) {
            ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }
    void close_sending() { ::shutdown(fd_, SHUT_WR); }

    // Reads more into the staged bytes; false at the end of the stream, on an error or past `deadline`.
    bool more(Clock::time_point deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd watched{fd_, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&watched, 1, static_cast<int>(left.count())) <= 0) return false;
        char buffer[65536];
        const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
        if (got <= 0) {
            ended_ = true;
            return false;
        }
        staged_.append(buffer, static_cast<std::size_t>(got));
        return true;
    }
    // Whether the server closed the connection within `limit`, dropping whatever it sent before.
    bool closed_within(std::chrono::milliseconds limit) {
        const auto deadline = Clock::now() + limit;
        while (!ended_ && Clock::now() < deadline)
            more(deadline);
        return ended_;
    }

    struct Reply {
        int status = 0;
        std::string head;  // the status line and headers, lower case
        std::string body;
    };
    // One reply, by its length or its chunks; nullopt when it does not arrive whole within `limit`.
    std::optional<Reply> reply(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        const auto deadline = Clock::now() + limit;
        auto line = [&](std::string& out) {
            for (;;) {
                auto end = staged_.find("\r\n");
                if (end != std::string::npos) {
                    out = staged_.substr(0, end);
                    staged_.erase(0, end + 2);
                    return true;
                }
                if (!more(deadline)) return false;
            }
        };
        auto take = [&](std::size_t n, std::string& out) {
            while (staged_.size() < n)
                if (!more(deadline)) return false;
            out += staged_.substr(0, n);
            staged_.erase(0, n);
            return true;
        };
        Reply reply;
        std::string text;
        if (!line(text) || text.size() < 12) return std::nullopt;
        reply.status = std::stoi(text.substr(9, 3));
        std::optional<std::size_t> length;
        bool chunked = false;
        while (line(text) && !text.empty()) {
            for (char& c : text)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            reply.head += text + "\n";
            if (text.rfind("content-length:", 0) == 0) length = std::stoull(text.substr(15));
            if (text == "transfer-encoding: chunked") chunked = true;
        }
        if (chunked) {
            for (;;) {
                if (!line(text)) return std::nullopt;
                const std::size_t size = std::stoull(text, nullptr, 16);
                if (size == 0) return line(text) ? std::optional<Reply>(reply) : std::nullopt;
                if (!take(size, reply.body) || !line(text)) return std::nullopt;
            }
        }
        if (reply.status < 200) return reply;  // an interim answer has no body
        if (!length || !take(*length, reply.body)) return std::nullopt;
        return reply;
    }

  private:
    int fd_;
    bool connected_ = false, ended_ = false;
    std::string staged_;
};

class BrowserConnectionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        served_.registry().add({"sum_text",
                                CommandMode::Sync,
                                {arg("text", ArgType::text())},
                                [](CommandContext& ctx) -> Result<OrderedJson> {
                                    return OrderedJson(checksum_of(ctx.text("text")));
                                }});
        // How many items came and the sum of their "n", with the tag that came before them; read as the
        // body arrives when the items come last.
        ArgType item = ArgType::record("item", [](const Json&) { return std::optional<std::string>(); });
        served_.registry().add({"sum_items",
                                CommandMode::Async,
                                {arg("tag", ArgType::text()), streamed_arg("items", ArgType::list(item))},
                                [](CommandContext& ctx) -> Result<OrderedJson> {
                                    std::int64_t count = 0, sum = 0;
                                    auto add = [&](simdjson::dom::array items) {
                                        for (simdjson::dom::element element : items) {
                                            ++count;
                                            sum += element["n"].get_int64().value_unsafe();
                                        }
                                    };
                                    const ArgumentsDocument* document = ctx.document("items");
                                    if (!document) return make_app_error(codes::kValidation, "no document");
                                    std::string how = "whole";
                                    if (StreamedRecords* stream = document->streamed()) {
                                        how = "streamed";
                                        for (RecordsStep step = stream->next();
                                             step.kind != RecordsStep::Kind::End; step = stream->next()) {
                                            if (step.kind == RecordsStep::Kind::Failed)
                                                return stream->failure_error();
                                            add(step.batch);
                                        }
                                    } else {
                                        add(document->member("items")->get_array().value_unsafe());
                                    }
                                    return OrderedJson(ctx.text("tag") + " " + how + " " +
                                                       std::to_string(count) + " " + std::to_string(sum));
                                }});
        CommandSpec pieces{"pieces", CommandMode::Async, {}, [](CommandContext&) -> Result<OrderedJson> {
                               return OrderedJson::array();
                           }};
        pieces.pieces_body = [](CommandContext&) -> Result<ReplyPieces> {
            return ReplyPieces([step = 0](std::string& out) mutable {
                out += step == 0 ? "[" : step < 4 ? std::to_string(step) + "," : "4]";
                return ++step <= 4;
            });
        };
        served_.registry().add(std::move(pieces));
        // Waits until its caller has gone away, and counts that it heard so.
        served_.registry().add({"wait_for_drop",
                                CommandMode::Async,
                                {},
                                [drops = drops_](CommandContext& ctx) -> Result<OrderedJson> {
                                    const auto until = Clock::now() + std::chrono::seconds(10);
                                    while (!ctx.dropped() && Clock::now() < until)
                                        std::this_thread::sleep_for(std::chrono::milliseconds(10));
                                    if (ctx.dropped()) ++*drops;
                                    return OrderedJson();
                                }});
        // Many large pieces, each its own part of one patterned text; the failing one stops with an
        // exception while its fourth piece is written.
        for (const bool fail : {false, true}) {
            CommandSpec large{fail ? "failing_pieces" : "large_pieces",
                              CommandMode::Async,
                              {},
                              [](CommandContext&) -> Result<OrderedJson> { return OrderedJson::array(); }};
            large.pieces_body = [fail](CommandContext&) -> Result<ReplyPieces> {
                return ReplyPieces([step = 0, fail](std::string& out) mutable {
                    if (fail && step == 3) throw std::runtime_error("the piece could not be written");
                    out += large_piece(step);
                    return ++step < kLargePieces;
                });
            };
            served_.registry().add(std::move(large));
        }
        BrowserServerLimits limits;
        limits.header_bytes = 4096;
        limits.body_bytes = 1 << 20;
        limits.header_time = std::chrono::milliseconds(600);
        ASSERT_TRUE(served_.start(limits));
        server_ = &served_.server();
        port_ = served_.port();
        page_ = served_.page();
    }
    void TearDown() override { served_.stop(); }

    std::string head(const std::string& command, std::size_t length, const std::string& extra = {}) const {
        return "POST /ipc/" + command + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
               "\r\nAuthorization: Bearer " + server_->token() + "\r\nContent-Type: application/json\r\n" +
               extra + "Content-Length: " + std::to_string(length) + "\r\n\r\n";
    }
    std::string call(const std::string& command, const std::string& body,
                     const std::string& extra = {}) const {
        return head(command, body.size(), extra) + body;
    }
    static std::string text_body(const std::string& text) { return "{\"text\":\"" + text + "\"}"; }
    static std::string answer(const std::string& text) { return "\"" + checksum_of(text) + "\""; }
    // The server still answers on a connection opened now.
    void expect_a_new_connection_is_served(const std::string& text) {
        Socket next(port_);
        ASSERT_TRUE(next.send(call("sum_text", text_body(text))));
        auto reply = next.reply();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->body, answer(text));
    }

    quorvel::testing::PageServer served_;
    std::shared_ptr<std::atomic<int>> drops_ = std::make_shared<std::atomic<int>>(0);
    BrowserServer* server_ = nullptr;
    int port_ = 0;
    std::string page_;
};

TEST_F(BrowserConnectionTest, ReadsABodyWhateverPiecesItArrivesIn) {
    const std::string text = patterned(200000);
    const std::string request = call("sum_text", text_body(text));
    for (std::size_t piece : {std::size_t{1} << 20, std::size_t{65537}, std::size_t{4096}, std::size_t{7}}) {
        Socket socket(port_);
        ASSERT_TRUE(socket.connected());
        // The header, then the body in pieces, each let through on its own.
        const std::size_t header = request.find("\r\n\r\n") + 4;
        ASSERT_TRUE(socket.send(request.substr(0, header)));
        for (std::size_t at = header; at < request.size(); at += piece) {
            ASSERT_TRUE(socket.send(request.substr(at, piece)));
            if (piece > 4096) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        auto reply = socket.reply();
        ASSERT_TRUE(reply) << piece;
        EXPECT_EQ(reply->status, 200);
        EXPECT_EQ(reply->body, answer(text)) << piece;
    }
}

// A list that comes last is read as it arrives, straight from the socket or through the chunks that
// bring it, whatever pieces it comes in; a request sent right behind it is answered next.
TEST_F(BrowserConnectionTest, ReadsAListThatComesLastWhateverPiecesAndFramingItArrivesIn) {
    std::string items = "[";
    std::int64_t sum = 0;
    const int count = 20000;  // some 700 KB, within the fixture's body limit
    for (int i = 0; i < count; ++i) {
        items += (i ? ",{\"n\":" : "{\"n\":") + std::to_string(i) + ",\"pad\":\"" + patterned(i % 30) + "\"}";
        sum += i;
    }
    items += "]";
    const std::string body = "{\"tag\":\"t\",\"items\":" + items + "}";
    const std::string expected = "\"t streamed " + std::to_string(count) + " " + std::to_string(sum) + "\"";
    const std::string port = std::to_string(port_);
    auto chunked = [&](const std::string& bytes, std::size_t chunk) {
        std::string out = "POST /ipc/sum_items HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                          "\r\nAuthorization: Bearer " + server_->token() +
                          "\r\nTransfer-Encoding: chunked\r\n\r\n";
        for (std::size_t at = 0; at < bytes.size(); at += chunk) {
            const std::string part = bytes.substr(at, chunk);
            char size[20];
            std::snprintf(size, sizeof size, "%zx", part.size());
            out += std::string(size) + "\r\n" + part + "\r\n";
        }
        return out + "0\r\n\r\n";
    };
    struct Case {
        const char* what;
        std::string request;
        std::size_t piece;  // the client's writes
    };
    const std::vector<Case> cases = {
        {"a declared length, whole", call("sum_items", body), std::size_t{1} << 30},
        {"a declared length, in odd pieces", call("sum_items", body), 65537},
        {"a declared length, in small pieces", call("sum_items", body), 4093},
        {"chunks of odd sizes", chunked(body, 70001), std::size_t{1} << 30},
        {"chunks in pieces that break them", chunked(body, 9000), 4099},
    };
    for (const auto& c : cases) {
        Socket socket(port_);
        ASSERT_TRUE(socket.connected());
        // The next request follows in the same write as the end of the list.
        const std::string all = c.request + call("sum_text", text_body("after"));
        for (std::size_t at = 0; at < all.size(); at += c.piece)
            ASSERT_TRUE(socket.send(all.substr(at, c.piece))) << c.what;
        auto reply = socket.reply();
        ASSERT_TRUE(reply) << c.what;
        EXPECT_EQ(reply->status, 200) << c.what;
        EXPECT_EQ(reply->body, expected) << c.what;
        auto next = socket.reply();
        ASSERT_TRUE(next) << c.what;
        EXPECT_EQ(next->body, answer("after")) << c.what;
    }
    // With the list first, the body is read whole and gives the same.
    Socket socket(port_);
    ASSERT_TRUE(socket.send(call("sum_items", "{\"items\":" + items + ",\"tag\":\"t\"}")));
    auto whole = socket.reply();
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->body, "\"t whole " + std::to_string(count) + " " + std::to_string(sum) + "\"");
}

// A reply written in pieces is chunked: a kept-alive client reads its end at once and sends the next
// request on the same connection, instead of waiting for the connection to close.
TEST_F(BrowserConnectionTest, AStreamedReplyIsFramedSoTheNextRequestFollowsOnTheSameConnection) {
    Socket socket(port_);
    const auto started = Clock::now();
    ASSERT_TRUE(socket.send(call("pieces", "{}")));
    auto streamed = socket.reply(std::chrono::seconds(1));
    ASSERT_TRUE(streamed) << "the streamed reply did not end within a second";
    EXPECT_EQ(streamed->status, 200);
    EXPECT_NE(streamed->head.find("transfer-encoding: chunked"), std::string::npos) << streamed->head;
    EXPECT_EQ(streamed->head.find("content-encoding"), std::string::npos);
    EXPECT_EQ(streamed->body, "[1,2,3,4]");
    ASSERT_TRUE(socket.send(call("sum_text", text_body("next"))));
    auto next = socket.reply(std::chrono::seconds(1));
    ASSERT_TRUE(next);
    EXPECT_EQ(next->body, answer("next"));
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(1));
}

// The pieces are written ahead while earlier ones go out; a client that lets the server wait still gets
// every piece once and in order, and a piece that cannot be written ends the reply unfinished: the client
// sees no end of it, the connection closes, and the server goes on.
TEST_F(BrowserConnectionTest, ALargeReplyInPiecesArrivesInOrderAndAFailedPieceLeavesItUnfinished) {
    std::string expected;
    for (int step = 0; step < kLargePieces; ++step)
        expected += large_piece(step);
    {
        Socket socket(port_);
        ASSERT_TRUE(socket.send(call("large_pieces", "{}")));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        auto reply = socket.reply(std::chrono::seconds(10));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 200);
        EXPECT_EQ(reply->body.size(), expected.size());
        EXPECT_TRUE(reply->body == expected);
    }
    {
        Socket socket(port_);
        ASSERT_TRUE(socket.send(call("failing_pieces", "{}")));
        EXPECT_FALSE(socket.reply(std::chrono::seconds(5)));
        EXPECT_TRUE(socket.closed_within(std::chrono::seconds(3)));
    }
    expect_a_new_connection_is_served("after");
}

TEST_F(BrowserConnectionTest, AnswersRequestsSentTogetherInOneWriteInOrder) {
    Socket socket(port_);
    const std::string page_request =
        "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n\r\n";
    ASSERT_TRUE(socket.send(call("sum_text", text_body("one")) + call("pieces", "{}") + page_request +
                            call("sum_text", text_body("two"))));
    const std::vector<std::string> expected = {answer("one"), "[1,2,3,4]", page_, answer("two")};
    for (const auto& body : expected) {
        auto reply = socket.reply();
        ASSERT_TRUE(reply) << body;
        EXPECT_EQ(reply->status, 200);
        EXPECT_EQ(reply->body, body);
    }
    // Bytes after a body that are no request are refused as such, and end the connection.
    ASSERT_TRUE(socket.send(call("sum_text", text_body("three")) + "garbage\r\n\r\n"));
    EXPECT_EQ(socket.reply()->body, answer("three"));
    auto refused = socket.reply();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 400);
    EXPECT_TRUE(socket.closed_within(std::chrono::seconds(3)));
}

TEST_F(BrowserConnectionTest, ABodyShorterThanDeclaredGetsNoAnswerAndTheServerGoesOn) {
    {
        Socket socket(port_);
        ASSERT_TRUE(socket.send(head("sum_text", 100) + "{\"text\":"));
        socket.close_sending();
        EXPECT_FALSE(socket.reply());
    }
    expect_a_new_connection_is_served("after");
}

TEST_F(BrowserConnectionTest, ACommandHearsThatItsCallerWentAwayWithinASecond) {
    {
        Socket socket(port_);
        ASSERT_TRUE(socket.send(call("wait_for_drop", "{}")));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(drops_->load(), 0);
    }
    const auto closed = Clock::now();
    while (drops_->load() == 0 && Clock::now() - closed < std::chrono::seconds(5))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(drops_->load(), 1);
    EXPECT_LT(Clock::now() - closed, std::chrono::seconds(1));
    expect_a_new_connection_is_served("after the drop");
}

TEST_F(BrowserConnectionTest, ASentContinueExpectationIsMetBeforeTheBody) {
    Socket socket(port_);
    const std::string body = text_body("expected");
    ASSERT_TRUE(socket.send(head("sum_text", body.size(), "Expect: 100-continue\r\n")));
    auto go_on = socket.reply(std::chrono::seconds(2));
    ASSERT_TRUE(go_on);
    EXPECT_EQ(go_on->status, 100);
    ASSERT_TRUE(socket.send(body));
    auto reply = socket.reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, answer("expected"));
}

// A request that will be refused is answered from its request line and headers: its body is never
// waited for (none is sent here), and the connection closes after the answer.
TEST_F(BrowserConnectionTest, RefusesFromTheHeaderAloneAndCloses) {
    const std::string port = std::to_string(port_);
    const std::string host = "Host: 127.0.0.1:" + port + "\r\n";
    const std::string token = server_->token();
    const std::string wrong = (token[0] == 'x' ? "y" : "x") + token.substr(1);
    struct Case {
        const char* what;
        std::string request;
        int status;
    };
    const std::vector<Case> cases = {
        {"no token, a gigabyte declared",
         "POST /ipc/sum_text HTTP/1.1\r\n" + host + "Content-Length: 1073741824\r\n\r\n", 403},
        {"wrong token, expecting to continue",
         "POST /ipc/sum_text HTTP/1.1\r\n" + host + "Authorization: Bearer " + wrong +
             "\r\nExpect: 100-continue\r\nContent-Length: 1000000\r\n\r\n",
         403},
        {"foreign Origin",
         "POST /ipc/sum_text HTTP/1.1\r\n" + host +
             "Origin: http://evil.example\r\nContent-Length: 1000000\r\n\r\n",
         403},
        {"wrong Host", "POST /ipc/sum_text HTTP/1.1\r\nHost: evil.example\r\nContent-Length: 10\r\n\r\n",
         403},
        // The first of two is right: whatever reads the second is not to be trusted with the answer.
        {"a second Host",
         "POST /ipc/sum_text HTTP/1.1\r\n" + host + "Host: evil.example\r\nAuthorization: Bearer " + token +
             "\r\nContent-Length: 12\r\n\r\n{\"text\":\"a\"}",
         403},
        {"a second Origin",
         "POST /ipc/sum_text HTTP/1.1\r\n" + host + "Origin: http://127.0.0.1:" + port +
             "\r\nOrigin: http://evil.example\r\nAuthorization: Bearer " + token +
             "\r\nContent-Length: 12\r\n\r\n{\"text\":\"a\"}",
         403},
        {"a second Host on a page", "GET / HTTP/1.1\r\n" + host + host + "\r\n", 403},
        {"a body over the limit", head("sum_text", (1 << 20) + 1), 413},
        {"a chunked body over the limit",
         "POST /ipc/sum_text HTTP/1.1\r\n" + host + "Authorization: Bearer " + token +
             "\r\nTransfer-Encoding: chunked\r\n\r\n" + "100001\r\n" + std::string(0x100001, ' ') +
             "\r\n0\r\n\r\n",
         413},
        // A list read as it arrives, past the limit in its chunks: refused as a declared length is.
        {"a chunked streamed list over the limit",
         "POST /ipc/sum_items HTTP/1.1\r\n" + host + "Authorization: Bearer " + token +
             "\r\nTransfer-Encoding: chunked\r\n\r\n" + "1b\r\n{\"tag\":\"t\",\"items\":[{\"n\":1}\r\n" +
             "100001\r\n" + std::string(0x100001, ' ') + "\r\n2\r\n]}\r\n0\r\n\r\n",
         413},
        {"an endless header line", "GET / HTTP/1.1\r\n" + host + "X-Long: " + std::string(8192, 'a'), 431},
        {"an endless request line", "GET /" + std::string(8192, 'a'), 431},
        {"no HTTP", "HELLO\r\n\r\n", 400},
        {"another method", "DELETE / HTTP/1.1\r\n" + host + "\r\n", 404},
    };
    for (const auto& c : cases) {
        Socket socket(port_);
        socket.send(c.request);
        auto reply = socket.reply(std::chrono::seconds(2));
        ASSERT_TRUE(reply) << c.what;
        EXPECT_EQ(reply->status, c.status) << c.what;
        EXPECT_NE(reply->head.find("connection: close"), std::string::npos) << c.what;
        EXPECT_TRUE(socket.closed_within(std::chrono::seconds(3))) << c.what;
    }
}

// Strangers that open connections and send nothing, or a header a byte at a time, hold no thread: the
// page's calls are answered meanwhile, and the strangers are closed once their header time is up.
TEST_F(BrowserConnectionTest, SlowAndIdleStrangersAreClosedAndThePageIsStillAnswered) {
    std::vector<std::unique_ptr<Socket>> idle, slow;
    for (int i = 0; i < 200; ++i) {
        idle.push_back(std::make_unique<Socket>(port_));
        slow.push_back(std::make_unique<Socket>(port_));
        ASSERT_TRUE(slow.back()->send("GET / HTTP/1.1\r\nX-Slow: "));
    }
    Socket page(port_);
    const auto started = Clock::now();
    for (int i = 0; i < 20; ++i) {
        for (auto& socket : slow)
            socket->send("a");
        ASSERT_TRUE(page.send(call("sum_text", text_body("page"))));
        auto reply = page.reply(std::chrono::seconds(1));
        ASSERT_TRUE(reply) << "call " << i;
        EXPECT_EQ(reply->body, answer("page"));
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(5));
    for (auto* group : {&idle, &slow})
        for (auto& socket : *group)
            EXPECT_TRUE(socket->closed_within(std::chrono::seconds(3)));
    // The page's kept-alive connection, idle past the header time, is closed too; a new one serves.
    EXPECT_TRUE(page.closed_within(std::chrono::seconds(3)));
    expect_a_new_connection_is_served("again");
}

// Each open event stream holds a worker for as long as it is open: past the cap a new one is refused at
// once with a reason, so that however many are open (a page reloaded in a loop, or another program
// holding them) the page's calls are still answered; a stream that closes makes room for another.
TEST_F(BrowserConnectionTest, EventStreamsPastTheCapAreRefusedAndCallsAreStillAnswered) {
    const std::string events = "GET /events?token=" + server_->token() +
                               " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n\r\n";
    // "open" for a stream that goes on, else the refusal's status and body.
    auto opened = [&](Socket& socket) {
        if (!socket.send(events)) return std::string("unsent");
        auto reply = socket.reply(std::chrono::milliseconds(150));
        return reply ? std::to_string(reply->status) + " " + reply->body : std::string("open");
    };
    constexpr int kOpen = 40;
    std::vector<std::unique_ptr<Socket>> streams;
    int refused = 0;
    std::string refusal;
    for (int i = 0; i < kOpen; ++i) {
        streams.push_back(std::make_unique<Socket>(port_));
        const std::string outcome = opened(*streams.back());
        if (outcome.rfind("503 ", 0) == 0) {
            ++refused;
            refusal = outcome;
        }
    }
    EXPECT_EQ(refused, kOpen - 32);
    EXPECT_EQ(
        refusal,
        "503 \"Too many event streams are open (32): close other Quorvel tabs or windows, then reload this "
        "page\"");
    expect_a_new_connection_is_served("while streams are open");

    streams.clear();  // every stream closes; the server notices at its next keep-alive or event
    bool reopened = false;
    for (int i = 0; i < 100 && !reopened; ++i) {
        (void)served_.app().events->deliver("tick", "1");
        Socket again(port_);
        reopened = opened(again) == "open";
        if (!reopened) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(reopened);
}

}  // namespace
}  // namespace quorvel
