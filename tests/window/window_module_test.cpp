// The executable itself: browser mode starts without mapping GTK or the window module, and window mode
// (under a virtual X server) loads quorvel-window.so from beside the executable and runs set-up through it.
// The commands' heavy libraries come only with quorvel-backend.so, which both modes load.
#include "support/child_process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace quorvel {
namespace {

namespace fs = std::filesystem;

// A child in its own process group, so stopping it also stops what it started (xvfb-run's server).
class Child {
  public:
    // Spawned, never forked: this process's threads may hold locks a forked child would wait on.
    Child(const std::string& command, const fs::path& data_dir, const fs::path& output) {
        testing::SpawnOptions options;
        options.environment = {{"QUORVEL_DATA_DIR", data_dir.string()}, {"QUORVEL_KEYRING", "memory"}};
        options.out = output;
        options.own_process_group = true;
        pid_ = testing::spawn_process({"/bin/sh", "-c", command}, options);
    }
    ~Child() {
        if (pid_ <= 0) return;  // nothing started, and never a signal to group -1
        kill(-pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

  private:
    pid_t pid_ = -1;
};

// Polls `done` for up to `seconds`.
template <typename F>
bool wait_until(F done, int seconds) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

// The memory map of the process running `name` that this test started (marked in its environment).
std::string maps_of_process_named(const std::string& name) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code ec;
        auto exe = fs::read_symlink(entry.path() / "exe", ec);
        if (ec || exe.filename() != name) continue;
        std::string maps = testing::read_file(entry.path() / "maps");
        std::string environ = testing::read_file(entry.path() / "environ");
        if (environ.find("QUORVEL_MODULE_TEST=" + std::to_string(getpid())) != std::string::npos) return maps;
    }
    return {};
}

const std::string kExecutable = QUORVEL_EXECUTABLE;

TEST(WindowModuleTest, BrowserModeMapsNeitherGtkNorTheWindowModule) {
    testing::TempDir dir;
    const auto output = dir / "out.txt";
    Child app("QUORVEL_MODULE_TEST=" + std::to_string(getpid()) + " '" + kExecutable + "' --serve --port 0",
              dir / "data", output);
    ASSERT_TRUE(wait_until(
        [&] { return testing::read_file(output).find("Quorvel is running at") != std::string::npos; }, 60))
        << testing::read_file(output);
    std::string maps = maps_of_process_named(fs::path(kExecutable).filename());
    ASSERT_NE(maps, "");
    EXPECT_EQ(maps.find("libgtk-3"), std::string::npos);
    EXPECT_EQ(maps.find("libwebkit2gtk"), std::string::npos);
    EXPECT_EQ(maps.find("quorvel-window.so"), std::string::npos);
    EXPECT_NE(maps.find(fs::path(kExecutable).parent_path() / "quorvel-backend.so"), std::string::npos);
}

// What the loader maps before main runs, as it lists it without running the program.
std::string libraries_needed_at_start() {
    std::string command = "LD_TRACE_LOADED_OBJECTS=1 '" + kExecutable + "' 2>&1";
    std::string listing;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
            listing.append(buffer, n);
        pclose(pipe);
    }
    return listing;
}

TEST(WindowModuleTest, TheExecutableStartsWithoutTheCommandsHeavyLibraries) {
    const std::string listing = libraries_needed_at_start();
    ASSERT_NE(listing.find("libc.so"), std::string::npos) << listing;
    // clang-format off
    for (const char* library : {"libduckdb", "libonnxruntime", "libllama", "libggml", "libpoppler",
                                "libportaudio", "libcurl", "libsqlite3", "libsecret", "libicuuc",
                                "libxlsxwriter", "libgumbo", "libgtk-3", "libwebkit2gtk"})
        EXPECT_EQ(listing.find(library), std::string::npos) << library << " in\n" << listing;
    // clang-format on
}

TEST(WindowModuleTest, WindowModeLoadsTheModuleAndRunsSetUp) {
    if (std::system("command -v xvfb-run >/dev/null 2>&1") != 0) GTEST_SKIP() << "xvfb-run is not installed";
    testing::TempDir dir;
    const auto output = dir / "out.txt";
    Child app("QUORVEL_MODULE_TEST=" + std::to_string(getpid()) +
                  " xvfb-run -a -s '-screen 0 1400x900x24' '" + kExecutable + "'",
              dir / "data", output);
    // Set-up runs inside the module once the window exists, so the database appearing proves both.
    auto stopped = [&] {
        return testing::read_file(output).find("error while running") != std::string::npos;
    };
    ASSERT_TRUE(wait_until([&] { return fs::exists(dir / "data" / "quorvel.db") || stopped(); }, 60));
    ASSERT_FALSE(stopped()) << testing::read_file(output);
    std::string maps = maps_of_process_named(fs::path(kExecutable).filename());
    EXPECT_NE(maps.find(fs::path(kExecutable).parent_path() / "quorvel-window.so"), std::string::npos);
    EXPECT_EQ(testing::read_file(output).find("error"), std::string::npos) << testing::read_file(output);
}

}  // namespace
}  // namespace quorvel
