// The executable and its data folder: a second instance on a folder already in use says so and stops,
// and a pool file a killed import left behind is gone once the app starts again.
#include "support/child_process.h"
#include "support/temp_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

namespace quorvel {
namespace {

namespace fs = std::filesystem;

const std::string kExecutable = QUORVEL_EXECUTABLE;

// `quorvel --serve --port 0` on `data_dir`, its output in `output`; killed when the test ends.
class App {
  public:
    // Spawned, never forked: this process's threads may hold locks a forked child would wait on.
    App(const fs::path& data_dir, const fs::path& output) : output_(output) {
        testing::SpawnOptions options;
        options.environment = {{"QUORVEL_DATA_DIR", data_dir.string()},
                               {"QUORVEL_KEYRING", "memory"},
                               {"HOME", data_dir.parent_path().string()},
                               {"DISPLAY", std::nullopt},
                               {"WAYLAND_DISPLAY", std::nullopt}};
        options.out = output;
        options.own_process_group = true;
        pid_ = testing::spawn_process({kExecutable, "--serve", "--port", "0"}, options);
        exited_ = pid_ <= 0;  // nothing started: nothing to stop, and never a signal to group -1
        EXPECT_GT(pid_, 0) << "the application could not be started";
    }
    ~App() {
        if (!exited_) {
            kill(-pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    std::string output() const { return testing::read_file(output_); }

    // The address line once it is printed, within `seconds`.
    std::optional<std::string> running_line(int seconds = 60) const {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < until) {
            const std::string text = output();
            if (auto at = text.find("Quorvel is running at "); at != std::string::npos) {
                auto end = text.find('\n', at);
                if (end != std::string::npos) return text.substr(at, end - at);
            }
            if (exited_ || waitpid(pid_, nullptr, WNOHANG) == pid_) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return std::nullopt;
    }

    // The exit code once the process ends within `seconds`.
    std::optional<int> exit_code(int seconds = 60) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < until) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return std::nullopt;
    }

    void kill_hard() {
        if (!exited_) {
            kill(-pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        exited_ = true;
    }

  private:
    fs::path output_;
    pid_t pid_ = -1;
    bool exited_ = false;
};

struct Address {
    int port = 0;
    std::string token;
};

Address address_of(const std::string& line) {
    // "Quorvel is running at http://127.0.0.1:PORT/?token=TOKEN"
    Address out;
    const auto colon = line.rfind(':');
    out.port = std::stoi(line.substr(colon + 1));
    out.token = line.substr(line.find("token=") + 6);
    return out;
}

httplib::Result call(const Address& address, const std::string& command, const nlohmann::json& args) {
    httplib::Client client("127.0.0.1", address.port);
    client.set_read_timeout(std::chrono::seconds(120));
    return client.Post("/ipc/" + command, {{"Authorization", "Bearer " + address.token}}, args.dump(),
                       "application/json");
}

// Polls `done` for up to `seconds`.
template <typename F>
bool wait_until(F done, int seconds, std::chrono::milliseconds every = std::chrono::milliseconds(20)) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(every);
    }
    return done();
}

TEST(AppInstanceTest, ASecondAppOnTheSameDataFolderSaysSoAndStops) {
    testing::TempDir dir;
    const fs::path data = dir / "data";
    App first(data, dir / "first.txt");
    ASSERT_TRUE(first.running_line()) << first.output();

    App second(data, dir / "second.txt");
    auto code = second.exit_code();
    ASSERT_TRUE(code.has_value()) << second.output();
    EXPECT_NE(*code, 0);
    EXPECT_NE(second.output().find("Quorvel is already running with the data folder " + data.string()),
              std::string::npos)
        << second.output();
    EXPECT_EQ(second.output().find("Quorvel is running at"), std::string::npos);

    // Another folder is no conflict, and the folder is free again once the first app has gone.
    App elsewhere(dir / "other", dir / "elsewhere.txt");
    EXPECT_TRUE(elsewhere.running_line()) << elsewhere.output();
    first.kill_hard();
    App third(data, dir / "third.txt");
    EXPECT_TRUE(third.running_line()) << third.output();
}

TEST(AppInstanceTest, APoolFileAKilledImportLeftIsGoneAfterTheRestart) {
    testing::TempDir dir;
    const fs::path data = dir / "data";
    const fs::path pools = data / "pools";
    // Large enough that writing its pool takes a while.
    const fs::path csv = dir / "big.csv";
    {
        std::FILE* out = std::fopen(csv.c_str(), "w");
        ASSERT_NE(out, nullptr);
        std::fputs("Name,Amount,Stage,Owner,Region\n", out);
        for (int i = 0; i < 600000; ++i)
            std::fprintf(out, "Account %d,%d.5,Stage %d,Owner %d,Region %d\n", i, i, i % 7, i % 13, i % 5);
        std::fclose(out);
    }
    auto pool_files = [&] {
        std::vector<fs::path> found;
        std::error_code ec;
        for (fs::directory_iterator it(pools, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
            found.push_back(it->path());
        return found;
    };

    std::vector<fs::path> left;
    {
        App app(data, dir / "killed.txt");
        auto line = app.running_line();
        ASSERT_TRUE(line) << app.output();
        const Address address = address_of(*line);
        std::thread importing([&] {
            (void)call(address, "create_data_pool", {{"name", "Big"}, {"filePath", csv}});
        });
        const bool started =
            wait_until([&] { return !pool_files().empty(); }, 60, std::chrono::milliseconds(1));
        app.kill_hard();
        importing.join();
        ASSERT_TRUE(started) << app.output();
        left = pool_files();
    }
    ASSERT_FALSE(left.empty());

    App restarted(data, dir / "restarted.txt");
    auto line = restarted.running_line();
    ASSERT_TRUE(line) << restarted.output();
    EXPECT_TRUE(wait_until(
        [&] {
            for (const fs::path& path : left)
                if (fs::exists(path)) return false;
            return true;
        },
        30))
        << left.front();
    // No row names the pool either: the import never finished.
    auto listed = call(address_of(*line), "list_data_pools", nlohmann::json::object());
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->status, 200);
    EXPECT_EQ(listed->body, "[]");
}

// The executable takes the data folder before set-up runs: a folder an earlier version left open is
// still closed at the start, with what the application made in it.
TEST(AppInstanceTest, AFolderAnEarlierVersionLeftOpenIsClosedWhenTheAppStarts) {
    testing::TempDir dir;
    const fs::path data = dir / "data";
    fs::create_directories(data / "models");
    testing::write_file(data / "models" / "model.gguf", "");
    testing::write_file(data / "diagnostics.log", "");
    for (const fs::path& path : {data / "models" / "model.gguf", data / "diagnostics.log"})
        ::chmod(path.c_str(), 0644);
    ::chmod((data / "models").c_str(), 0755);
    ::chmod(data.c_str(), 0755);

    App app(data, dir / "out.txt");
    ASSERT_TRUE(app.running_line()) << app.output();
    auto mode_of = [](const fs::path& path) {
        struct stat st {};
        return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    };
    EXPECT_EQ(mode_of(data), 0700u);
    EXPECT_EQ(mode_of(data / "models"), 0700u);
    EXPECT_EQ(mode_of(data / "models" / "model.gguf"), 0600u);
    EXPECT_EQ(mode_of(data / "diagnostics.log"), 0600u);
}

}  // namespace
}  // namespace quorvel
