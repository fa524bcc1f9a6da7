// Nothing the user keeps is lost: every command that writes a file the user named replaces one only when
// the call says so, keeping its mode, and never a read-only one; the executable, killed in the middle of
// an export, leaves no temporary behind once it has started again; a start beside a lost register keeps
// every pool; and a database that cannot be opened stops the start with one plain notice.
#include "core/db_handle.h"
#include "core/sqlite.h"
#include "db/app_database.h"
#include "serving_process.h"
#include "support/fake_salesforce.h"
#include "support/ipc_app.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <thread>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::IpcApp;

unsigned mode_bits(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

std::vector<std::string> temporaries_beside(const fs::path& folder) {
    static const std::regex temporary(R"(.*\.tmp-[0-9a-f]{12})");
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder))
        if (std::regex_match(entry.path().filename().string(), temporary))
            out.push_back(entry.path().filename().string());
    return out;
}

class IpcReplaceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(docs_);
        app_.connect(org_, "org");
        org_.set_query_records({{{"Id", "001A"}, {"Name", "Acme"}}});
        testing::write_file(dir_ / "deals.csv", "Name,Amount\nAcme,5\n");
        auto pool = app_.post("create_data_pool",
                              Json{{"name", "Deals"}, {"filePath", (dir_ / "deals.csv").string()}}.dump());
        ASSERT_EQ(pool.status, 200) << pool.body;
        pool_id_ = Json::parse(pool.body)["id"];
    }

    // The command and its arguments for a write to `path`, with "replace" when given.
    std::pair<std::string, Json> call(const std::string& command, const fs::path& path,
                                      std::optional<bool> replace) const {
        Json args;
        if (command == "export_query_results" || command == "export_query_results xlsx") {
            const bool xlsx = command != "export_query_results";
            args = {{"connectionId", "org"},
                    {"connectionName", "Org"},
                    {"objectName", nullptr},
                    {"queryId", nullptr},
                    {"soql", "SELECT Id FROM Account"},
                    {"columns", {"Id"}},
                    {"filePath", path.string()},
                    {"format", xlsx ? "xlsx" : "csv"},
                    {"actionColumns", nullptr},
                    {"records", Json::array({{{"Id", "001A"}}})}};
        } else if (command == "export_workbook") {
            args = {{"request",
                     {{"connection_id", "org"},
                      {"connection_name", "Org"},
                      {"anchor_object", "Account"},
                      {"anchor_soql", "SELECT Id, Name FROM Account"},
                      {"related", Json::array()},
                      {"file_path", path.string()}}}};
        } else if (command == "export_data_pool") {
            args = {{"poolId", pool_id_}, {"destPath", path.string()}};
        } else if (command == "save_png_file") {
            args = {{"destPath", path.string()}, {"base64Png", "iVBORw0KGgoAAA=="}};
        } else {
            args = {{"filePath", path.string()}, {"queryIds", nullptr}};
        }
        if (replace) args["replace"] = *replace;
        return {command.substr(0, command.find(' ')), args};
    }

    testing::IpcAnswer post(const std::pair<std::string, Json>& c) {
        return app_.post(c.first, c.second.dump());
    }

    testing::TempDir dir_;
    fs::path docs_ = dir_ / "docs";
    testing::FakeSalesforceOrg org_;
    IpcApp app_{dir_.path()};
    std::string pool_id_;
};

TEST_F(IpcReplaceTest, EveryWriterReplacesOnlyWhenToldKeepsTheModeAndRefusesAReadOnlyFile) {
    const std::vector<std::pair<std::string, std::string>> writers = {
        {"export_query_results", "result.csv"}, {"export_query_results xlsx", "result.xlsx"},
        {"export_workbook", "book.xlsx"},       {"export_data_pool", "pool.xlsx"},
        {"save_png_file", "chart.png"},         {"export_saved_queries_to_file", "queries.json"}};
    for (const auto& [command, name] : writers) {
        const fs::path path = docs_ / name;
        testing::write_file(path, "the user's own");
        ASSERT_EQ(::chmod(path.c_str(), 0640), 0);

        for (const std::optional<bool> replace : {std::optional<bool>(), std::optional<bool>(false)}) {
            auto refused = post(call(command, path, replace));
            EXPECT_EQ(refused.status, 400) << command << ": " << refused.body;
            EXPECT_NE(refused.body.find(path.string() + " already exists and was left as it is"),
                      std::string::npos)
                << command << ": " << refused.body;
            EXPECT_EQ(testing::read_file(path), "the user's own") << command;
        }

        auto replaced = post(call(command, path, true));
        EXPECT_EQ(replaced.status, 200) << command << ": " << replaced.body;
        EXPECT_NE(testing::read_file(path), "the user's own") << command;
        EXPECT_EQ(mode_bits(path), 0640u) << command;

        testing::write_file(path, "the user's own");
        ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
        auto read_only = post(call(command, path, true));
        EXPECT_EQ(read_only.status, 400) << command << ": " << read_only.body;
        EXPECT_NE(read_only.body.find(path.string() + " is read-only and was left as it is"),
                  std::string::npos)
            << command << ": " << read_only.body;
        EXPECT_EQ(testing::read_file(path), "the user's own") << command;
        EXPECT_EQ(mode_bits(path), 0444u) << command;
        EXPECT_TRUE(temporaries_beside(docs_).empty()) << command;
    }
}

// The executable in browser mode on `data`, its standard output and error in files of their own.
std::unique_ptr<testing::ServingProcess> start_app(const fs::path& home, const fs::path& data,
                                                   const fs::path& out, const fs::path& err) {
    return std::make_unique<testing::ServingProcess>(
        std::map<std::string, std::string>{
            {"HOME", home.string()}, {"QUORVEL_DATA_DIR", data.string()}, {"QUORVEL_KEYRING", "memory"}},
        out, err);
}

// Waits up to `limit` for `done`.
template <typename Done>
bool within(std::chrono::seconds limit, Done done) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return done();
}

// A loopback connection that sends a request's head and part of its body, and the rest never.
int send_partly(int port, const std::string& token, const std::string& command, const std::string& body,
                size_t sent_bytes) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    const std::string head =
        "POST /ipc/" + command + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
        "\r\nAuthorization: Bearer " + token +
        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    const std::string bytes = head + body.substr(0, sent_bytes);
    if (::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) {
        ::close(fd);
        return -1;
    }
    return fd;
}

TEST(UserFilesRestartTest, AKillDuringAnExportLeavesNoTemporaryOnceTheAppStartsAgain) {
    testing::TempDir dir;
    const fs::path docs = dir / "docs";
    fs::create_directories(docs);
    // A name of the same form that the app never made: the user's, and left alone.
    testing::write_file(docs / "notes.txt.tmp-0123456789ab", "the user's");
    std::string body = R"({"connectionId":"org","connectionName":"Org","objectName":null,"queryId":null,)"
                       R"("soql":"SELECT Id FROM Account","columns":["Id","Text"],"filePath":)" +
                       Json((docs / "result.csv").string()).dump() +
                       R"(,"format":"csv","actionColumns":null,"replace":false,"records":[)";
    for (int i = 0; i < 200000; ++i)
        body += std::string(i ? "," : "") + R"({"Id":"001)" + std::to_string(i) + R"(","Text":"some text"})";
    body += "]}";
    {
        // The export's connection: an export for one that is gone writes nothing.
        auto opened = open_app_database(dir / "data");
        ASSERT_TRUE(opened.ok()) << opened.error().message;
        DbHandle db(std::move(opened).value());
        auto guard = lock_db(db);
        ASSERT_TRUE(guard.ok());
        ASSERT_TRUE(db_execute(*guard,
                               "INSERT INTO connections (id, name, created_at, updated_at) VALUES "
                               "('org', 'Org', 1, 1)")
                        .ok());
    }
    {
        auto app = start_app(dir.path(), dir / "data", dir / "out1.txt", dir / "err1.txt");
        auto serving = testing::serving_address(dir / "out1.txt", 60s);
        ASSERT_TRUE(serving) << testing::read_file(dir / "err1.txt");
        // The records come last, so the file is being written while they arrive: half of them are sent.
        const int connection =
            send_partly(serving->first, serving->second, "export_query_results", body, body.size() / 2);
        ASSERT_GE(connection, 0);
        ASSERT_TRUE(within(20s, [&] { return temporaries_beside(docs).size() == 2; }))
            << "no temporary appeared";
        app->kill_now();
        ::close(connection);
    }
    auto left = temporaries_beside(docs);
    ASSERT_EQ(left.size(), 2u);  // the export's, and the user's own
    EXPECT_FALSE(fs::exists(docs / "result.csv"));

    auto again = start_app(dir.path(), dir / "data", dir / "out2.txt", dir / "err2.txt");
    ASSERT_TRUE(testing::serving_address(dir / "out2.txt", 60s)) << testing::read_file(dir / "err2.txt");
    EXPECT_TRUE(within(20s, [&] { return temporaries_beside(docs).size() == 1; }))
        << testing::read_file(dir / "err2.txt");
    EXPECT_EQ(temporaries_beside(docs), std::vector<std::string>{"notes.txt.tmp-0123456789ab"});
    EXPECT_EQ(testing::read_file(docs / "notes.txt.tmp-0123456789ab"), "the user's");
}

TEST(UserFilesRestartTest, AStartWithAnEmptyRegisterKeepsEveryPoolAndSaysSo) {
    testing::TempDir dir;
    fs::create_directories(dir / "data" / "pools");
    testing::write_file(dir / "data" / "quorvel.db", "");  // truncated to nothing
    const std::vector<std::string> pools = {"0f8fad5b-d9cb-469f-a165-70867728950e.duckdb",
                                            "1f8fad5b-d9cb-469f-a165-70867728950e.duckdb",
                                            "2f8fad5b-d9cb-469f-a165-70867728950e.duckdb"};
    for (const std::string& name : pools) {
        testing::write_file(dir / "data" / "pools" / name, "a pool");
        fs::last_write_time(dir / "data" / "pools" / name, fs::file_time_type::clock::now() - 1h);
    }
    auto app = start_app(dir.path(), dir / "data", dir / "out.txt", dir / "err.txt");
    ASSERT_TRUE(testing::serving_address(dir / "out.txt", 60s)) << testing::read_file(dir / "err.txt");
    ASSERT_TRUE(within(20s, [&] {
        return testing::read_file(dir / "data" / "diagnostics.log").find("POOL_FILES_KEPT") !=
               std::string::npos;
    }));
    const std::string log = testing::read_file(dir / "data" / "diagnostics.log");
    for (const std::string& name : pools) {
        EXPECT_EQ(testing::read_file(dir / "data" / "pools" / name), "a pool") << name;
        EXPECT_NE(log.find("\n" + name), std::string::npos) << log;
    }
}

TEST(UserFilesRestartTest, ADatabaseThatCannotBeOpenedStopsWithOneNoticeAndNoPanic) {
    testing::TempDir dir;
    fs::create_directories(dir / "data");
    const std::string garbage(8192, 'x');
    testing::write_file(dir / "data" / "quorvel.db", garbage);
    auto app = start_app(dir.path(), dir / "data", dir / "out.txt", dir / "err.txt");
    auto status = app->wait_exit(60s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << *status;
    const std::string err = testing::read_file(dir / "err.txt");
    const std::string notice =
        "Quorvel could not open its database at " + (dir / "data" / "quorvel.db").string();
    const size_t first = err.find(notice);
    EXPECT_NE(first, std::string::npos) << err;
    EXPECT_EQ(err.find(notice, first + 1), std::string::npos) << err;
    EXPECT_EQ(err.find("panic"), std::string::npos) << err;
    EXPECT_EQ(err.find("PANIC"), std::string::npos) << err;
    EXPECT_EQ(testing::read_file(dir / "out.txt").find(notice), std::string::npos);
    EXPECT_EQ(testing::read_file(dir / "data" / "quorvel.db"), garbage);
}

}  // namespace
}  // namespace quorvel
