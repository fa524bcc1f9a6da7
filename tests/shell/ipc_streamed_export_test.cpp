// An export whose records come last in its request is written while the records arrive: the file, the
// answer and every refusal are those of the same request with the records first, which is read whole.
#include "support/fake_salesforce.h"
#include "support/ipc_app.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace quorvel {
namespace {

using testing::IpcApp;

class IpcStreamedExportTest : public ::testing::Test {
  protected:
    // The export of `records` (JSON text) to `file`, the records last (streamed) or first (read whole).
    testing::IpcAnswer post(const std::string& records, const std::string& file, bool last,
                            const std::string& format = "csv") {
        const std::string others =
            R"("connectionId":"org","connectionName":"Org","objectName":null,"queryId":null,)"
            R"("soql":"SELECT Id FROM Account","columns":["Id","Text","N","Flag","Owner.Name"],"filePath":)" +
            nlohmann::json((dir_.path() / file).string()).dump() + R"(,"format":")" + format +
            R"(","actionColumns":["Action"],"replace":false)";
        const std::string list = R"("records":)" + records;
        return app_.post("export_query_results",
                         last ? "{" + others + "," + list + "}" : "{" + list + "," + others + "}");
    }

    // `count` records of every value kind, some with texts that need quoting or look like a cut.
    static std::string many(std::size_t count, const std::string& last = "") {
        std::string out = "[";
        for (std::size_t i = 0; i < count; ++i) {
            if (i) out += i % 7 == 0 ? " ,\n " : ",";
            out += R"({"Id":"001)" + std::to_string(i) + R"(","Text":"a, \"b\"},{ line)" + std::to_string(i) +
                   R"(\n","N":)" + (i % 3 ? std::to_string(i) + ".50" : std::to_string(i)) + R"(,"Flag":)" +
                   (i % 2 ? "true" : "null") + R"(,"Owner.Name":"Ann","Action":"update"})";
        }
        return out + last + "]";
    }

    // Whether a file whose name holds `part` is in the export folder.
    bool file_with(const std::string& part) const {
        for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
            if (entry.path().filename().string().find(part) != std::string::npos) return true;
        return false;
    }

    testing::TempDir dir_;
    testing::FakeSalesforceOrg org_;
    IpcApp app_{dir_.path()};
};

TEST_F(IpcStreamedExportTest, WritesTheFileAndAnswerOfTheWholeRead) {
    app_.connect(org_, "org");
    const std::string records = many(30000);
    for (const char* format : {"csv", "xlsx"}) {
        const std::string streamed = std::string("streamed.") + format,
                          whole = std::string("whole.") + format;
        auto first = post(records, whole, false, format);
        auto last = post(records, streamed, true, format);
        ASSERT_EQ(first.status, 200) << first.body;
        ASSERT_EQ(last.status, 200) << last.body;
        auto first_entry = Json::parse(first.body), last_entry = Json::parse(last.body);
        EXPECT_EQ(last_entry["record_count"], 30000);
        EXPECT_EQ(last_entry["record_count"], first_entry["record_count"]);
        if (std::string(format) == "csv") {
            EXPECT_EQ(testing::read_file(dir_.path() / streamed), testing::read_file(dir_.path() / whole));
            auto meta = [&](const std::string& name) {
                auto value = Json::parse(testing::read_file(dir_.path() / (name + ".meta.json")));
                value.erase("exported_at");
                return value;
            };
            EXPECT_EQ(meta(streamed), meta(whole));
        } else {
            // The workbooks' creation times differ, and with them a few compressed bytes.
            const auto a = std::filesystem::file_size(dir_.path() / streamed),
                       b = std::filesystem::file_size(dir_.path() / whole);
            EXPECT_LE(a > b ? a - b : b - a, 64u) << a << " vs " << b;
        }
    }
}

TEST_F(IpcStreamedExportTest, RefusesABodyAsTheWholeReadRefusesIt) {
    app_.connect(org_, "org");
    struct Case {
        const char* what;
        std::string records;
        std::string format;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"a late record repeats a member", many(30000, R"(,{"Id":"x","N":1,"Id":"y"})"), "csv"},
        {"a late record is broken", many(30000, R"(,{"Id":"x",})"), "csv"},
        {"a late record is broken, in a workbook", many(30000, R"(,{"Id":"x",})"), "xlsx"},
        {"the format is unknown", many(30000), "pdf"},
        {"the format is unknown and a record repeats a member", many(30000, R"(,{"N":1,"N":2})"), "pdf"},
    };
    // clang-format on
    for (const auto& c : cases) {
        auto first = post(c.records, "whole.out", false, c.format);
        auto last = post(c.records, "streamed.out", true, c.format);
        EXPECT_EQ(first.status, 400) << c.what;
        EXPECT_EQ(last.status, first.status) << c.what;
        EXPECT_EQ(last.body, first.body) << c.what;
        EXPECT_FALSE(std::filesystem::exists(dir_.path() / "streamed.out")) << c.what;
    }
    // No temporary file is left beside the refused ones.
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
        EXPECT_EQ(entry.path().filename().string().find("streamed"), std::string::npos) << entry.path();
}

// A client that leaves out the optional arguments (an older page, a script) still has its records
// written as they arrive: the file is begun while the body is only half sent.
TEST_F(IpcStreamedExportTest, OptionalArgumentsLeftOutStillStream) {
    app_.connect(org_, "org");
    const std::string records = many(60000);
    const std::string body =
        R"({"connectionId":"org","connectionName":"Org","soql":"SELECT Id FROM Account",)"
        R"("columns":["Id","Text","N","Flag","Owner.Name"],"filePath":)" +
        nlohmann::json((dir_.path() / "streamed.csv").string()).dump() + R"(,"format":"csv","records":)" +
        records + "}";
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(app_.port()));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    auto send_all = [fd](std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
        return true;
    };
    const std::string head =
        "POST /ipc/export_query_results HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(app_.port()) +
        "\r\nAuthorization: Bearer " + app_.token() +
        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    const std::size_t half = body.size() / 2;
    ASSERT_TRUE(send_all(head) && send_all(std::string_view(body).substr(0, half)));
    bool begun = false;
    for (int i = 0; i < 200 && !begun; ++i) {
        begun = file_with("streamed");
        if (!begun) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(begun) << "nothing was written while half the records were still to come";
    ASSERT_TRUE(send_all(std::string_view(body).substr(half)));
    std::string reply;
    char buffer[4096];
    while (reply.find("\r\n\r\n") == std::string::npos || reply.find('}') == std::string::npos) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        reply.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    EXPECT_EQ(reply.rfind("HTTP/1.1 200", 0), 0u) << reply.substr(0, 300);
    EXPECT_TRUE(std::filesystem::exists(dir_.path() / "streamed.csv"));
}

// An optional argument sent after the list came too late to be read: the call is refused and no file is
// left, rather than the export going on as if it had not been sent.
TEST_F(IpcStreamedExportTest, AnOptionalArgumentAfterTheRecordsIsRefused) {
    app_.connect(org_, "org");
    const std::string body =
        R"({"connectionId":"org","connectionName":"Org","soql":"SELECT Id FROM Account",)"
        R"("columns":["Id","Text","N","Flag","Owner.Name"],"filePath":)" +
        nlohmann::json((dir_.path() / "late.csv").string()).dump() + R"(,"format":"csv","records":)" +
        many(30000) + R"(,"replace":true})";
    auto answer = app_.post("export_query_results", body);
    EXPECT_EQ(answer.status, 400) << answer.body;
    EXPECT_NE(answer.body.find("`replace`"), std::string::npos) << answer.body;
    EXPECT_FALSE(file_with("late"));
}

}  // namespace
}  // namespace quorvel
