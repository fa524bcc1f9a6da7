// The real bridge against a headless office with its own profile: the hosts' shared case table, and
// what only a real office shows (handing a running office our pipe, an office that was killed, a pipe
// that is not ours). Skipped where no office or python3-uno is installed.
#include "excel_live/host_texts.h"
#include "support/calc_cases.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace quorvel {
namespace {

using testing::RealCalcHost;

TEST(RealCalcBridgeTest, PlaysTheSharedCasesAndSeesTheOfficeGo) {
    if (!RealCalcHost::installed()) GTEST_SKIP() << "no soffice or python3-uno";
    RealCalcHost host(RealCalcHost::HandOver::ByFirstCall);
    ASSERT_TRUE(host.started()) << "the office did not start";

    // Started without our pipe: the first call hands it one.
    struct stat st {};
    ASSERT_NE(::lstat(host.pipe_path().c_str(), &st), 0);
    auto status = host.first_call("status", BridgeJson::object());
    ASSERT_TRUE(status.ok()) << status.error().message;
    EXPECT_EQ((*status)["running"], true);
    // The office made the pipe with its own umask; the bridge leaves it to this user alone.
    ASSERT_EQ(::lstat(host.pipe_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u) << std::oct << st.st_mode;

    for (const auto& c : testing::calc_cases()) {
        SCOPED_TRACE(c.name);
        testing::run_calc_case(host, c);
    }

    host.kill_office();
    auto after = host.run("status", BridgeJson::object());
    ASSERT_TRUE(after.ok()) << after.error().message;
    EXPECT_EQ(after->dump(), R"({"running":false,"workbooks":[],"host":{"installed":true,"visible":false}})");
    auto read = host.run("read", BridgeJson{{"workbook", "Book.xlsx"}, {"sheet", "Data"}});
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().message, host_texts::unexpected("LibreOffice Calc is not running"));
}

// A started host's office already has our pipe and has opened a spreadsheet, so no test's timed call
// pays for a slow first start: a call that must reach the office at once (no hand-over, no start) finds it.
TEST(RealCalcBridgeTest, AStartedHostsOfficeHasOurPipeBeforeTheFirstTimedCall) {
    if (!RealCalcHost::installed()) GTEST_SKIP() << "no soffice or python3-uno";
    RealCalcHost host;
    ASSERT_TRUE(host.started()) << "the office did not start";
    struct stat st {};
    ASSERT_EQ(::lstat(host.pipe_path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    ::unlink(host.single_instance_path().c_str());  // nothing left to hand the pipe over with
    auto status = host.run("status", BridgeJson::object());
    ASSERT_TRUE(status.ok()) << status.error().message;
    EXPECT_EQ((*status)["running"], true);
}

TEST(RealCalcBridgeTest, APipeThatIsNotASocketOfThisUserIsRefused) {
    if (!RealCalcHost::installed()) GTEST_SKIP() << "no soffice or python3-uno";
    const std::string name = "quorvel-foreign-" + std::to_string(::getpid());
    const std::string path = "/tmp/OSL_PIPE_" + std::to_string(::getuid()) + "_" + name;
    ::setenv("QUORVEL_CALC_PIPE", name.c_str(), 1);
    ::setenv("QUORVEL_CALC_PROFILE", "file:///nonexistent/profile", 1);
    testing::TempDir dir;
    BridgeSettings settings;
    settings.temp_dir = dir.path();
    const std::string refused =
        host_texts::unexpected("Refusing " + path + ": it is not a socket of this user");

    testing::write_file(path, "planted");  // a plain file in the pipe's place
    auto status = run_excel_bridge("status", BridgeJson::object(), settings);
    ::unlink(path.c_str());
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message, refused);

    if (::getuid() != 0) return;  // only root can hand a socket to another user
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    auto foreign = run_excel_bridge("read", BridgeJson{{"workbook", "B.xlsx"}, {"sheet", "Data"}}, settings);
    ::close(fd);
    ::unlink(path.c_str());
    ASSERT_FALSE(foreign.ok());
    EXPECT_EQ(foreign.error().message, refused);
}

}  // namespace
}  // namespace quorvel
