// The executable in browser mode ends within seconds of SIGTERM or SIGINT, whatever it is doing: a model
// download from a hub that never answers and a pool read of a FIFO in flight do not keep it, and the
// database it leaves opens whole.
#include "core/sqlite.h"
#include "serving_process.h"
#include "support/ipc_app.h"
#include "support/loopback_listener.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <thread>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A loopback port that takes connections into its backlog and never answers them.
class SilentServer {
  public:
    SilentServer() {
        const testing::LoopbackListener listener = testing::listen_on_loopback();
        if (listener.fd < 0) throw std::runtime_error("cannot listen on loopback");
        fd_ = listener.fd;
        port_ = listener.port;
    }
    ~SilentServer() { ::close(fd_); }
    int port() const { return port_; }
    // True once a connection waits in the backlog.
    bool connected(std::chrono::milliseconds limit) const {
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, static_cast<int>(limit.count())) == 1;
    }

  private:
    int fd_ = -1;
    int port_ = 0;
};

using testing::ServingProcess;

TEST(BrowserStopTest, SigtermEndsTheProcessWithinSecondsWhateverIsInFlight) {
    for (const int signal : {SIGTERM, SIGINT}) {
        testing::TempDir dir;
        SilentServer hub;
        const fs::path output = dir / "out.txt";
        ServingProcess child({{"QUORVEL_DATA_DIR", (dir / "data").string()},
                              {"QUORVEL_KEYRING", "memory"},
                              {"QUORVEL_MODEL_HUB", "http://127.0.0.1:" + std::to_string(hub.port()) + "/"}},
                             output);
        auto serving = testing::serving_address(output, 60s);
        ASSERT_TRUE(serving) << testing::read_file(output);
        const int port = serving->first;
        const std::string token = serving->second;

        const fs::path fifo = dir / "deals.csv";
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        std::thread download([port, token] {
            (void)testing::post_ipc(port, token, "download_ai_model", R"({"modelId":"qwen3.5-4b-q5_k_m"})");
        });
        std::thread pool([port, token, fifo] {
            (void)testing::post_ipc(port, token, "create_data_pool",
                                    R"({"name":"Deals","filePath":")" + fifo.string() + R"("})");
        });
        ASSERT_TRUE(hub.connected(10s)) << "the download never reached the hub";

        const auto sent = std::chrono::steady_clock::now();
        EXPECT_EQ(kill(child.pid(), signal), 0);
        auto status = child.wait_exit(5s);
        EXPECT_TRUE(status) << "still running 5 s after signal " << signal;
        if (!status) child.kill_now();  // so the calls in flight end
        download.join();
        pool.join();
        if (!status) return;
        EXPECT_LT(std::chrono::steady_clock::now() - sent, 5s);
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;

        auto db = SqliteConnection::open((dir / "data" / "quorvel.db").string(), SQLITE_OPEN_READONLY);
        ASSERT_TRUE(db.ok()) << db.error().message;
        sqlite3_stmt* check = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db->get(), "PRAGMA integrity_check", -1, &check, nullptr), SQLITE_OK);
        ASSERT_EQ(sqlite3_step(check), SQLITE_ROW);
        EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(check, 0)), "ok");
        sqlite3_finalize(check);
    }
}

}  // namespace
}  // namespace quorvel
