// Browser mode serves one data folder at the same address from run to run (the page's preferences belong
// to its address), unless the port is given or another program holds the kept one.
#include "serving_process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ServingProcess;

// The port one run without --port serves at, after which the run is ended.
int served_port_of_one_run(const fs::path& dir, const std::string& run, const std::string& port_arg = "") {
    const fs::path output = dir / (run + ".txt");
    ServingProcess child({{"QUORVEL_DATA_DIR", (dir / "data").string()}, {"QUORVEL_KEYRING", "memory"}},
                         output, {}, port_arg);
    auto serving = testing::serving_address(output, 60s);
    EXPECT_TRUE(serving) << testing::read_file(output);
    return serving ? serving->first : -1;
}

// A loopback listener on the given port, closed at the end of the scope.
class PortHolder {
  public:
    explicit PortHolder(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        held_ =
            ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd_, 4) == 0;
    }
    ~PortHolder() { ::close(fd_); }
    PortHolder(const PortHolder&) = delete;
    PortHolder& operator=(const PortHolder&) = delete;
    bool held() const { return held_; }

  private:
    int fd_ = -1;
    bool held_ = false;
};

TEST(BrowserPortTest, ARestartServesTheSameFolderAtTheSamePort) {
    testing::TempDir dir;
    const int first = served_port_of_one_run(dir.path(), "first");
    ASSERT_GT(first, 0);
    EXPECT_EQ(testing::read_file(dir / "data" / "browser-port"), std::to_string(first) + "\n");
    EXPECT_EQ(served_port_of_one_run(dir.path(), "second"), first);
}

TEST(BrowserPortTest, AHeldPortTakesAnotherForThisRunAndKeepsTheFolderPort) {
    testing::TempDir dir;
    const int kept = served_port_of_one_run(dir.path(), "first");
    ASSERT_GT(kept, 0);
    {
        PortHolder other(kept);
        ASSERT_TRUE(other.held());
        const int taken = served_port_of_one_run(dir.path(), "held");
        EXPECT_GT(taken, 0);
        EXPECT_NE(taken, kept);
    }
    EXPECT_EQ(testing::read_file(dir / "data" / "browser-port"), std::to_string(kept) + "\n");
    EXPECT_EQ(served_port_of_one_run(dir.path(), "free again"), kept);
}

TEST(BrowserPortTest, AGivenPortOrAnUnreadableKeptOneIsNotTheFolderPort) {
    testing::TempDir dir;
    // --port 0 asks for any free port and leaves nothing kept.
    EXPECT_GT(served_port_of_one_run(dir.path(), "given", "--port 0"), 0);
    EXPECT_FALSE(fs::exists(dir / "data" / "browser-port"));

    // A kept text that is not a port is replaced by the port this run takes.
    testing::write_file(dir / "data" / "browser-port", "not a port\n");
    const int taken = served_port_of_one_run(dir.path(), "unreadable");
    ASSERT_GT(taken, 0);
    EXPECT_EQ(testing::read_file(dir / "data" / "browser-port"), std::to_string(taken) + "\n");
}

}  // namespace
}  // namespace quorvel
