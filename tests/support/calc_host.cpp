// The fake and the real spreadsheet host of the live-sheet tests.
#include "support/calc_host.h"

#include "support/test_data.h"

#include <openssl/evp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <thread>

// Drives the two spreadsheet hosts of the live-sheet tests through `run_excel_bridge`, where the
// settings passed with a call choose the program that answers. The fake host works on files in its
// state folder. The real one starts a soffice process group on its own profile, polls the
// single-instance socket until it takes connections, and then has its pipe handed over. Both
// constructors publish their paths in environment variables of this process, so of two hosts of
// one kind alive together the later one's values hold for both.
extern char** environ;

namespace quorvel::testing {
namespace {

namespace fs = std::filesystem;

// Throws on a failed result, with `what` in front of the bridge's message, so a test does not go
// on with a host that was not set up.
BridgeJson must(Result<BridgeJson> result, const char* what) {
    if (!result.ok()) throw std::runtime_error(std::string(what) + ": " + result.error().message);
    return std::move(result).value();
}

// Where the office's runtime puts the socket of a named pipe: for user 1000 and the name "x" this
// gives /tmp/OSL_PIPE_1000_x.
std::string osl_pipe(const std::string& name) {
    return "/tmp/OSL_PIPE_" + std::to_string(::getuid()) + "_" + name;
}

// The socket takes connections (it exists a moment before the office listens on it).
bool accepts(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Cuts a path longer than `sun_path` and still ends it with a null byte; such a path then just
    // fails to connect.
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

// Its own process group, all standard streams on /dev/null.
pid_t spawn_quietly(const std::vector<const char*>& argv) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 gives the child a group whose id is its own pid, which is why kill_office can signal
    // the whole group through the pid returned here.
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = 0;
    // Looks argv[0] up on PATH and reads `argv` up to its nullptr, so each caller must end the
    // list with one. A failure comes back as the error number, turned into -1 below for the
    // callers' `<= 0` tests.
    int rc =
        ::posix_spawnp(&pid, argv[0], &actions, &attributes, const_cast<char* const*>(argv.data()), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return rc == 0 ? pid : -1;
}

bool on_path(const char* name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':'))
        if (!dir.empty() && ::access((fs::path(dir) / name).c_str(), X_OK) == 0) return true;
    return false;
}

}  // namespace

fs::path fake_calc_host_program() {
    return test_support_dir() / "fake_calc_host";
}

FakeCalcHost::FakeCalcHost() {
    ::setenv("QUORVEL_FAKE_CALC_STATE", dir_.path().c_str(), 1);
}

BridgeSettings FakeCalcHost::settings() const {
    BridgeSettings s;
    s.temp_dir = dir_.path();
    s.program = fake_calc_host_program().string();
    return s;
}

// The call log goes after the seeding call, not before it, so that nothing logged while seeding
// shows up in `calls()`. A log that is not there is no error.
void FakeCalcHost::seed(BridgeJson world) {
    must(run("seed", world), "seeding the fake host");
    std::error_code ignored;
    fs::remove(dir_.path() / "calls.log", ignored);
}

BridgeJson FakeCalcHost::inspect(const BridgeJson& query) {
    return must(run("inspect", query), "inspecting the fake host");
}

std::vector<std::string> FakeCalcHost::calls() const {
    std::vector<std::string> out;
    std::stringstream lines(read_file(dir_.path() / "calls.log"));
    std::string line;
    while (std::getline(lines, line))
        out.push_back(line);
    return out;
}

void FakeCalcHost::script_faults(const BridgeJson& faults) {
    write_file(dir_.path() / "faults.json", faults.dump());
}

void FakeCalcHost::script_acts(const BridgeJson& acts) {
    write_file(dir_.path() / "acts.json", acts.dump());
}

bool RealCalcHost::installed() {
    // -I keeps Python variables and the user's own packages out of the import, so the answer
    // depends on the system's Python alone.
    return on_path("soffice") && std::system("/usr/bin/python3 -I -c 'import uno' >/dev/null 2>&1") == 0;
}

RealCalcHost::RealCalcHost(HandOver hand_over) {
    // The process id keeps test processes that run side by side on different pipes.
    pipe_ = "quorvel-test-" + std::to_string(::getpid());
    profile_url_ = "file://" + (dir_.path() / "profile").string();
    ::setenv("QUORVEL_CALC_PIPE", pipe_.c_str(), 1);
    ::setenv("QUORVEL_CALC_PROFILE", profile_url_.c_str(), 1);
    ::setenv("QUORVEL_CALC_HEADLESS", "1", 1);
    // This and the early returns below leave `started_` false, which is how a test learns that
    // there is no office to use.
    if (!installed()) return;

    // A fresh profile makes the office restart itself once while it sets the profile up, so a first run
    // prepares the profile and ends; the office the tests use then starts only once.
    const std::string env_arg = "-env:UserInstallation=" + profile_url_;
    pid_t preparing =
        spawn_quietly({"soffice", env_arg.c_str(), "--headless", "--terminate_after_init", nullptr});
    if (preparing <= 0) return;
    // The first run must have ended before the next start, because an office started on a profile
    // in use hands its request to the running one and exits.
    int prepared = 0;
    ::waitpid(preparing, &prepared, 0);

    // Started bare, as the user would have it: no pipe of ours until the bridge hands it one.
    group_ = spawn_quietly(
        {"soffice", env_arg.c_str(), "--headless", "--nodefault", "--norestore", "--nologo", nullptr});
    if (group_ <= 0) return;
    const auto deadline = std::chrono::steady_clock::now() + kReadyLimit;
    struct stat st {};
    bool listening = false;
    // Probes every 50 ms for at most kReadyLimit. A socket file alone is not enough, so the loop
    // ends only on an accepted connection.
    while (!listening && std::chrono::steady_clock::now() < deadline) {
        listening = ::lstat(single_instance_path().c_str(), &st) == 0 && S_ISSOCK(st.st_mode) &&
                    accepts(single_instance_path());
        if (!listening) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // With ByFirstCall the host counts as started once it listens, though our pipe is not handed
    // over yet; first_call does that.
    if (listening) started_ = hand_over == HandOver::ByFirstCall || make_ready();
}

// The office tool's "ready" hands the office our pipe and opens a spreadsheet once; on a busy machine a
// call may find no pipe yet after the bridge's own wait, so it is tried again until kReadyLimit.
bool RealCalcHost::make_ready() {
    BridgeSettings s = settings();
    s.program = (test_support_dir() / "calc_office_tool").string();
    const auto deadline = std::chrono::steady_clock::now() + kReadyLimit;
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        // Each try may use only what is left of the limit: after two minutes of failed tries the
        // next one gets three.
        s.time_limit = left;
        if (run_excel_bridge("ready", BridgeJson::object(), s).ok()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

Result<BridgeJson> RealCalcHost::first_call(const std::string& op, const BridgeJson& input) {
    BridgeSettings s = settings();
    s.time_limit = kReadyLimit;
    auto out = run_excel_bridge(op, input, s);
    // A failed call is returned as it is, without readying the office. A successful one can be
    // followed by a second wait of up to kReadyLimit.
    if (out.ok() && !make_ready())
        return make_app_error(codes::kValidation, "the office did not get ready after the first call");
    return out;
}

RealCalcHost::~RealCalcHost() {
    // An office ended by SIGKILL cannot remove its sockets, so they are unlinked here once it is
    // gone.
    kill_office();
    ::unlink(pipe_path().c_str());
    ::unlink(single_instance_path().c_str());
}

void RealCalcHost::kill_office() {
    // Needed for more than speed: with `group_` at 0 the kill below would hit the test's own
    // process group. Setting it back to 0 at the end makes a second call do nothing.
    if (group_ <= 0) return;
    ::kill(-group_, SIGKILL);
    int status = 0;
    ::waitpid(group_, &status, 0);
    // soffice.bin may outlive the reaped launcher for a moment.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    group_ = 0;
}

std::string RealCalcHost::pipe_path() const {
    return osl_pipe(pipe_);
}

std::string RealCalcHost::single_instance_path() const {
    // MD5 of the profile URL in UTF-16LE, each byte in hex without zero padding.
    std::string utf16;
    // A zero byte after each character is UTF-16LE for ASCII only: "f" becomes 66 00.
    for (char c : profile_url_) {
        utf16.push_back(c);
        utf16.push_back('\0');
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(utf16.data(), utf16.size(), digest, &size, EVP_md5(), nullptr);
    std::string name = "SingleOfficeIPC_";
    char hex[4];
    for (unsigned int i = 0; i < size; ++i) {
        // A byte 0x0a adds "a" and 0xff adds "ff", so the name's length varies with the digest.
        std::snprintf(hex, sizeof hex, "%x", digest[i]);
        name += hex;
    }
    return osl_pipe(name);
}

// Leaves `program` as BridgeSettings sets it, so `run` reaches the bridge itself; seed, tool and
// inspect put the office tool there instead.
BridgeSettings RealCalcHost::settings() const {
    BridgeSettings s;
    s.temp_dir = dir_.path();
    return s;
}

void RealCalcHost::seed(BridgeJson world) {
    BridgeSettings s = settings();
    s.program = (test_support_dir() / "calc_office_tool").string();
    // `world` is this call's own copy, so the caller's description does not gain the added folder.
    world["dir"] = dir_.path().string();
    must(run_excel_bridge("seed", world, s), "seeding the office");
}

BridgeJson RealCalcHost::tool(const std::string& op, BridgeJson query) {
    BridgeSettings s = settings();
    s.program = (test_support_dir() / "calc_office_tool").string();
    return must(run_excel_bridge(op, query, s), "running the office tool");
}

BridgeJson RealCalcHost::inspect(const BridgeJson& query) {
    BridgeSettings s = settings();
    s.program = (test_support_dir() / "calc_office_tool").string();
    return must(run_excel_bridge("inspect", query, s), "inspecting the office");
}

}  // namespace quorvel::testing
