// The headless office that live sheets started goes with the app: the app ends the office the Calc bridge
// named in the data folder when it stops, and one a killed run left when it starts again, but never a
// process whose command line is not the office's (the number may since belong to another program).
#include "platform/started_office.h"
#include "serving_process.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Gone, or a zombie no one has reaped yet.
bool running(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

bool ends_within(pid_t pid, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        int status = 0;
        (void)waitpid(pid, &status, WNOHANG);
        if (!running(pid)) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// A stand-in for a headless office leading a process group of its own: a launcher and the program it runs,
// both with the office's command line. The second's pid is written to `helper_file`.
class FakeOffice {
  public:
    FakeOffice(const std::string& pipe, const fs::path& helper_file, bool headless = true) {
        const std::string script =
            "import os, sys, time\n"
            "child = os.fork()\n"
            "if child == 0:\n"
            "    time.sleep(600)\n"
            "    sys.exit(0)\n"
            "open(sys.argv[1] + '.partial', 'w').write(str(child))\n"
            "os.replace(sys.argv[1] + '.partial', sys.argv[1])\n"
            "time.sleep(600)\n";
        std::vector<std::string> argv = {"/usr/bin/python3", "-c", script, helper_file.string()};
        if (headless) argv.push_back("--headless");
        argv.push_back("--norestore");
        argv.push_back("--accept=pipe,name=" + pipe + ";urp;");
        testing::SpawnOptions options;
        options.own_process_group = true;
        pid_ = testing::spawn_process(argv, options);
        EXPECT_GT(pid_, 0) << "the stand-in office could not be started";
        const auto until = std::chrono::steady_clock::now() + 30s;
        while (!fs::exists(helper_file) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(20ms);
        std::ifstream in(helper_file);
        in >> helper_;
    }
    ~FakeOffice() {
        if (pid_ > 0) {
            kill(-pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }
    pid_t helper() const { return helper_; }

  private:
    pid_t pid_ = -1;
    pid_t helper_ = -1;
};

void name_office(const fs::path& data_dir, pid_t pid, const std::string& pipe) {
    fs::create_directories(data_dir);
    std::ofstream(data_dir / kStartedOfficeFile)
        << R"({"pid": )" << pid << R"(, "pipe": ")" << pipe << R"(", "profile_arg": ""})";
}

TEST(StartedOfficeTest, EndsOnlyTheOfficeTheBridgeNamedAndForgetsTheName) {
    testing::TempDir dir;
    EXPECT_EQ(end_started_office(dir.path()), StartedOfficeEnd::NoneNamed);

    FakeOffice office("quorvel-test-pipe", dir / "helper");
    ASSERT_GT(office.helper(), 0);
    name_office(dir.path(), office.pid(), "quorvel-test-pipe");
    EXPECT_EQ(end_started_office(dir.path(), 5s), StartedOfficeEnd::Ended);
    EXPECT_TRUE(ends_within(office.pid(), 10s));
    EXPECT_TRUE(ends_within(office.helper(), 10s));  // the program under the launcher too
    EXPECT_FALSE(fs::exists(dir / kStartedOfficeFile));

    // A number that now names another program, or an office of another pipe or with a window: kept.
    FakeOffice other_pipe("someone-else", dir / "helper2");
    FakeOffice windowed("quorvel-test-pipe", dir / "helper3", false);
    for (const auto& [pid, pipe] :
         {std::pair{other_pipe.pid(), "quorvel-test-pipe"}, std::pair{windowed.pid(), "quorvel-test-pipe"}}) {
        name_office(dir.path(), pid, pipe);
        EXPECT_EQ(end_started_office(dir.path(), 5s), StartedOfficeEnd::Gone);
        EXPECT_TRUE(running(pid));
        EXPECT_FALSE(fs::exists(dir / kStartedOfficeFile));
    }
    std::ofstream(dir / kStartedOfficeFile) << "{not json";
    EXPECT_EQ(end_started_office(dir.path()), StartedOfficeEnd::NoneNamed);
    EXPECT_FALSE(fs::exists(dir / kStartedOfficeFile));
}

TEST(StartedOfficeTest, StoresAndClosesWhatTheOfficeHoldsBeforeEndingItAndOnlyThen) {
    testing::TempDir dir;
    FakeOffice office("quorvel-test-pipe", dir / "helper");
    ASSERT_GT(office.helper(), 0);
    name_office(dir.path(), office.pid(), "quorvel-test-pipe");
    int asked = 0;
    bool alive_when_asked = false;
    EXPECT_EQ(end_started_office(dir.path(), 5s,
                                 [&] {
                                     ++asked;
                                     alive_when_asked = running(office.pid());
                                 }),
              StartedOfficeEnd::Ended);
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(alive_when_asked) << "the workbooks must be stored while the office still runs";
    EXPECT_TRUE(ends_within(office.pid(), 10s));

    // An office that has gone, or a number that is not the office: nothing to store, nothing asked.
    name_office(dir.path(), office.pid(), "quorvel-test-pipe");
    FakeOffice other_pipe("someone-else", dir / "helper2");
    for (pid_t pid : {office.pid(), other_pipe.pid()}) {
        name_office(dir.path(), pid, "quorvel-test-pipe");
        EXPECT_EQ(end_started_office(dir.path(), 5s, [&] { ++asked; }), StartedOfficeEnd::Gone);
    }
    EXPECT_EQ(asked, 1);
}

std::string host_name() {
    char name[256] = {};
    (void)gethostname(name, sizeof name - 1);
    return name;
}

// A lock an office of ours left when it was ended without closing the workbook goes at the next start,
// once no office of this user runs; another user's or another host's lock stays, and so does every lock
// while an office runs (it may be the user's own, editing).
TEST(OfficeLocksTest, RemovesTheLocksALeftOfficeOfThisUserLeftOnceNoOfficeRuns) {
    testing::TempDir dir;
    const fs::path books = dir / "books", proc = dir / "proc";
    fs::create_directories(books);
    fs::create_directories(proc);
    const passwd* me = getpwuid(getuid());
    const std::string user = me && me->pw_name ? me->pw_name : "";
    auto lock = [&](const std::string& name, const std::string& host, const std::string& who) {
        std::ofstream(books / (".~lock." + name + "#"))
            << "Quorvel," << who << "," << host << ",18.12.2026 08:00,file:///tmp/profile;";
        return books / (".~lock." + name + "#");
    };
    const fs::path ours = lock("Deals.xlsx", host_name(), user);
    const fs::path other_host = lock("Other.xlsx", "elsewhere.example", user);
    const fs::path other_user = lock("Theirs.xlsx", host_name(), user.empty() ? "" : "someone-else");
    std::ofstream(books / "Deals.xlsx") << "not a lock";

    // An office of this user runs: its locks may be live.
    fs::create_directories(proc / "4242");
    std::ofstream(proc / "4242" / "cmdline")
        << std::string("/usr/lib/libreoffice/program/soffice.bin") + '\0' + "--headless";
    EXPECT_EQ(remove_left_office_locks(books, proc), 0u);
    EXPECT_TRUE(fs::exists(ours));

    fs::remove_all(proc / "4242");
    fs::create_directories(proc / "4243");
    std::ofstream(proc / "4243" / "cmdline") << std::string("/usr/bin/python3") + '\0' + "soffice";
    EXPECT_EQ(remove_left_office_locks(books, proc), user.empty() ? 2u : 1u);
    EXPECT_FALSE(fs::exists(ours));
    EXPECT_TRUE(fs::exists(other_host));
    if (!user.empty()) {
        EXPECT_TRUE(fs::exists(other_user));
    }
    EXPECT_TRUE(fs::exists(books / "Deals.xlsx"));
    EXPECT_EQ(remove_left_office_locks(dir / "no-such-folder", proc), 0u);
}

TEST(StartedOfficeTest, TheAppEndsALeftOfficeAtItsStartAndItsOwnAtItsStop) {
    testing::TempDir dir;
    const fs::path data = dir / "data";
    FakeOffice left("quorvel-calc", dir / "helper-left");
    name_office(data, left.pid(), "quorvel-calc");

    const fs::path output = dir / "out.txt";
    testing::ServingProcess app({{"QUORVEL_DATA_DIR", data.string()}, {"QUORVEL_KEYRING", "memory"}}, output);
    ASSERT_TRUE(testing::serving_address(output, 60s)) << testing::read_file(output);
    EXPECT_TRUE(ends_within(left.pid(), 10s)) << "the office a killed run left is still running";
    EXPECT_FALSE(fs::exists(data / kStartedOfficeFile));

    // One started while this run serves (the bridge names it), ended when the app is told to stop.
    FakeOffice started("quorvel-calc", dir / "helper-started");
    name_office(data, started.pid(), "quorvel-calc");
    ASSERT_EQ(kill(app.pid(), SIGTERM), 0);
    EXPECT_TRUE(app.wait_exit(30s));
    EXPECT_TRUE(ends_within(started.pid(), 10s)) << "the office the app started outlived it";
    EXPECT_TRUE(ends_within(started.helper(), 10s));
    EXPECT_FALSE(fs::exists(data / kStartedOfficeFile));
}

// The office's pipe is named per data folder at random, so no other account can have a socket of that
// name waiting; when one is there all the same (another account made it once the name was seen), the name
// is replaced and kept, and live sheets go on.
TEST(OfficePipeNameTest, IsRandomPerDataFolderKeptAndReplacedWhenAnotherUserTakesIt) {
    testing::TempDir dir;
    const fs::path pipes = dir / "tmp", one = dir / "one", two = dir / "two";
    fs::create_directories(pipes);
    fs::create_directories(one);
    fs::create_directories(two);
    ::chmod(dir.path().c_str(), 0711);
    ::chmod(pipes.c_str(), 01777);  // shared, as /tmp is

    const std::string first = office_pipe_name(one, pipes);
    EXPECT_TRUE(first.starts_with("quorvel-calc-")) << first;
    EXPECT_EQ(first.size(), std::string("quorvel-calc-").size() + 32);
    EXPECT_EQ(office_pipe_name(one, pipes), first);  // kept from run to run
    EXPECT_EQ(testing::read_file(one / kOfficePipeFile), first + "\n");
    EXPECT_NE(office_pipe_name(two, pipes), first);

    // A socket of this user's by that name is the office's own: the name stays.
    const std::string socket_name = "OSL_PIPE_" + std::to_string(::getuid()) + "_" + first;
    const std::string listen = "import socket, sys\ns = socket.socket(socket.AF_UNIX)\ns.bind(sys.argv[1])\n";
    std::vector<std::string> bind_mine = {"/usr/bin/python3", "-c", listen, (pipes / socket_name).string()};
    ASSERT_EQ(testing::wait_for_process(testing::spawn_process(bind_mine)), 0);
    EXPECT_EQ(office_pipe_name(one, pipes), first);
    fs::remove(pipes / socket_name);

    if (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "taking the name as a second user (uid 65534) needs root and /usr/bin/setpriv";
    std::vector<std::string> bind_theirs = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                            "--clear-groups", "--"};
    bind_theirs.insert(bind_theirs.end(), bind_mine.begin(), bind_mine.end());
    ASSERT_EQ(testing::wait_for_process(testing::spawn_process(bind_theirs)), 0);
    const std::string replaced = office_pipe_name(one, pipes);
    EXPECT_NE(replaced, first);
    EXPECT_TRUE(replaced.starts_with("quorvel-calc-")) << replaced;
    EXPECT_EQ(office_pipe_name(one, pipes), replaced);
}

}  // namespace
}  // namespace quorvel
