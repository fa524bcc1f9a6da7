// posix_spawn for a test's own processes.
#include "support/child_process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

// Starts programs with posix_spawn and collects their wait status. `spawn_process` merges the
// environment changes into the test's own, turns the output options into file actions and returns
// the child's id. `run_test_child` builds on it to run this same executable again for a single
// test, after checking that the test exists, and waits for the end. A child that cannot be started
// or waited for gives -1.
extern char** environ;

namespace quorvel::testing {

namespace {

// The test's environment with `changes` applied, as "NAME=value" lines.
std::vector<std::string> environment_with(const std::map<std::string, std::optional<std::string>>& changes) {
    std::vector<std::string> lines;
    for (char** entry = environ; *entry; ++entry) {
        const std::string line = *entry;
        const std::string name = line.substr(0, line.find('='));
        // Changed names are left out here and those with a value are added below, so none of them
        // appears twice: A=0, B=2, C=3 with A set to 1 and B to nullopt gives C=3, A=1.
        if (!changes.count(name)) lines.push_back(line);
    }
    for (const auto& [name, value] : changes)
        if (value) lines.push_back(name + "=" + *value);
    return lines;
}

// The pointers lead into the strings' own buffers, so `texts` must stay alive and unchanged until
// the spawn has returned. The nullptr marks the end of the list.
std::vector<char*> pointers_to(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (std::string& text : texts)
        out.push_back(text.data());
    out.push_back(nullptr);
    return out;
}

// Whether this executable holds the test `name` ("Suite.Name"): a child started for a name it does not
// hold would run nothing and end as if it had passed.
bool holds_test(const std::string& name) {
    const ::testing::UnitTest* unit = ::testing::UnitTest::GetInstance();
    for (int i = 0; i < unit->total_test_suite_count(); ++i) {
        const ::testing::TestSuite* suite = unit->GetTestSuite(i);
        for (int j = 0; j < suite->total_test_count(); ++j)
            if (std::string(suite->name()) + "." + suite->GetTestInfo(j)->name() == name) return true;
    }
    return false;
}

}  // namespace

pid_t spawn_process(const std::vector<std::string>& argv, const SpawnOptions& options) {
    if (argv.empty()) return -1;
    std::vector<std::string> args = argv;
    std::vector<std::string> env = environment_with(options.environment);
    std::vector<char*> arg_pointers = pointers_to(args);
    std::vector<char*> env_pointers = pointers_to(env);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run in the order they are added: output is opened first, then error is
    // duplicated from it. Sharing one open file, the two also share its offset and do not
    // overwrite each other.
    if (!options.out.empty()) {
        posix_spawn_file_actions_addopen(&actions, 1, options.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        if (options.err.empty())
            posix_spawn_file_actions_adddup2(&actions, 1, 2);
        else
            posix_spawn_file_actions_addopen(&actions, 2, options.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                             0644);
    } else if (!options.err.empty()) {
        posix_spawn_file_actions_addopen(&actions, 2, options.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (options.own_process_group) {
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    pid_t pid = -1;
    // Takes argv[0] as a path, without a PATH search, and returns an error number rather than
    // setting errno.
    const int failed = posix_spawn(&pid, args.front().c_str(), &actions, &attributes, arg_pointers.data(),
                                   env_pointers.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return failed ? -1 : pid;
}

int wait_for_process(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        // A signal that interrupts the wait is no end of the child, so the wait is repeated. Other
        // errors, such as a pid that is not our child, give -1.
        if (errno != EINTR) return -1;
    }
    return status;
}

int run_test_child(const std::string& test, const std::map<std::string, std::string>& environment,
                   const std::filesystem::path& output) {
    if (!holds_test(test)) {
        ADD_FAILURE() << "no test " << test << " to start as a child";
        return -1;
    }
    char self[4096];
    // readlink writes no null byte, so one place is kept free for it.
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return -1;
    self[length] = '\0';
    SpawnOptions options;
    for (const auto& [name, value] : environment)
        options.environment[name] = value;
    options.out = output;
    // GoogleTest skips a DISABLED_ test even when the filter names it, hence the second flag.
    const pid_t pid = spawn_process(
        {self, "--gtest_filter=" + test, "--gtest_also_run_disabled_tests", "--gtest_brief=1"}, options);
    return pid < 0 ? -1 : wait_for_process(pid);
}

std::optional<std::string> child_mode_value(const char* name) {
    const char* value = std::getenv(name);
    // A variable set to nothing gives an empty string, not nullopt.
    if (!value) return std::nullopt;
    return std::string(value);
}

}  // namespace quorvel::testing
