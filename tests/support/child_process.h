// Processes of a test's own, started with posix_spawn. A test process runs threads of its own (fake
// servers, the runtime's pools), and a child made by fork gets a copy of every lock they held at that
// moment: one that takes such a lock (malloc, SQLite, curl, an environment change) can wait for ever. A
// spawned child runs nothing of the test process before it starts its program.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::testing {

struct SpawnOptions {
    // Added to the test's environment, or (nullopt) taken out of it.
    std::map<std::string, std::optional<std::string>> environment;
    // Standard output, and standard error (empty: with standard output); both empty: inherited.
    std::filesystem::path out;
    std::filesystem::path err;
    // The child leads a process group of its own, so that it and what it starts can be killed at once.
    bool own_process_group = false;
};

// Starts `argv` (argv[0] the program's path): the child's id, or -1 when it could not be started.
pid_t spawn_process(const std::vector<std::string>& argv, const SpawnOptions& options = {});

// The child's wait status once it has ended.
int wait_for_process(pid_t pid);

// This test executable again, running only the test `test` ("Suite.DISABLED_Name", a child mode that
// the ordinary run leaves out) with `environment` added, its standard output and error into `output`
// when one is given: its wait status once it has ended.
int run_test_child(const std::string& test, const std::map<std::string, std::string>& environment,
                   const std::filesystem::path& output = {});

// The value of `name` in a child mode's environment; nullopt in an ordinary run.
std::optional<std::string> child_mode_value(const char* name);

}  // namespace quorvel::testing
