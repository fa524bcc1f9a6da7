// Chat model loading: the context cap from memory, the not-downloaded and path rules, the marker, and the
// restore of the active model after a restart.
#include "inference/chat_loader.h"
#include "support/temp_dir.h"
#include "support/tiny_gguf.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
// Checks the context cap as plain arithmetic, then loads and restores a tiny model through a
// fixture with its own models folder. A load that succeeds writes the model's id to the
// .active-model marker, and restore_active_model reads it back when nothing is loaded. The fixture
// supplies the memory size through a callback that also counts its calls, which is how the tests
// tell a real load from an answer given without one.
constexpr std::uint64_t kOneGiB = 1073741824ull;

TEST(ChatContextCapTest, MemoryLeftAfterTheModelAndTheReserve) {
    // The cap is (ram - model - 2 GiB) / cost, kept between 512 and 8,192. In the fourth case
    // 3,000,000 bytes remain, and at 1,000 bytes per token that gives 3,000. The third case would
    // wrap around in unsigned arithmetic if subtracted blindly, and the last would divide by zero.
    struct Case {
        std::uint64_t ram, model, cost;
        std::uint32_t cap;
    };
    // clang-format off
    const Case cases[] = {
        {16 * kOneGiB, 3 * kOneGiB, 100000, 8192},                 // 118,111 bounded
        {8 * kOneGiB, 6 * kOneGiB, 100000, 512},                   // nothing left after the reserve
        {4 * kOneGiB, 6 * kOneGiB, 100000, 512},                   // model larger than memory
        {3 * kOneGiB + 3000000, kOneGiB, 1000, 3000},
        {1 * kOneGiB, kOneGiB, 0, 8192},                           // a cache that costs nothing
    };
    // clang-format on
    for (const Case& c : cases)
        EXPECT_EQ(chat_context_cap(c.ram, c.model, c.cost), c.cap)
            << c.ram << " " << c.model << " " << c.cost;
}

class LoadingTest : public ::testing::Test {
  protected:
    LoadingTest() {
        fs::create_directories(folder());
        testing::TinyGguf model;
        // Lies between the bounds 512 and 8,192, so a test can see both that it isn't raised and
        // that low memory cuts it.
        model.context_length = 4096;
        testing::write_tiny_gguf(folder() / "tiny-chat.gguf", model);
        // The callback holds this, so env_ must not be used after the fixture is gone.
        env_.total_ram = [this] {
            ++loads_;
            return ram_.load();
        };
    }
    fs::path folder() const { return dir_ / "models"; }
    // Only for use after a successful load, since neither the engine nor the slot is checked. The
    // engine pointer is declared first, so the slot is unlocked before the pointer is released.
    std::uint32_t loaded_context() {
        auto engine = peek_ai_engine(state_);
        auto slot = engine->chat_slot.lock();
        return (**slot)->context_length;
    }
    // Empty both when there is no engine yet and when the engine holds no chat model.
    std::optional<std::string> loaded_id() {
        auto engine = peek_ai_engine(state_);
        return engine ? loaded_chat_model_id(*engine) : std::nullopt;
    }
    Result<std::optional<std::string>> restore() { return restore_active_model(state_, folder(), env_); }

    testing::TempDir dir_;
    AiState state_;
    ChatLoadEnv env_;
    std::atomic<std::uint64_t> ram_{64 * kOneGiB};
    // Atomic, like ram_, because two restores may run on different threads.
    std::atomic<int> loads_{0};
};

TEST_F(LoadingTest, TheTrainingContextIsKeptWithinTheMemoryCap) {
    ASSERT_TRUE(load_ai_model(state_, "tiny-chat", folder(), env_).ok());
    EXPECT_EQ(loaded_context(), 4096u);  // not raised to 8,192
    EXPECT_EQ(testing::read_file(folder() / ".active-model"), "tiny-chat");
    // Less than the model and the reserve need, so the cap falls to its lower bound of 512.
    ram_ = kOneGiB;
    ASSERT_TRUE(load_ai_model(state_, "tiny-chat", folder(), env_).ok());  // loaded again
    EXPECT_EQ(loaded_context(), 512u);
    EXPECT_EQ(loads_, 2);
}

TEST_F(LoadingTest, OnlyDownloadedFilesInsideTheFolderLoad) {
    // A loadable model just outside the folder: "../x" would reach it, so its refusal comes from
    // the path rule and not from a missing file.
    testing::write_tiny_gguf(dir_ / "x.gguf", {});
    for (const char* id : {"missing", "../x", "..", ".", "sub/x", ""}) {
        auto result = load_ai_model(state_, id, folder(), env_);
        ASSERT_FALSE(result.ok()) << id;
        EXPECT_EQ(result.error(), make_app_error_owned(codes::kInference,
                                                       "model '" + std::string(id) + "' is not downloaded"));
    }
    EXPECT_FALSE(fs::exists(folder() / ".active-model"));
    // The refusal comes before an engine is created.
    EXPECT_EQ(peek_ai_engine(state_), nullptr);
}

TEST_F(LoadingTest, AFailedLoadKeepsTheSlotAndTheMarker) {
    ASSERT_TRUE(load_ai_model(state_, "tiny-chat", folder(), env_).ok());
    // Begins with the right four bytes, so the failure comes from the library's own reading of the
    // file.
    testing::write_file(folder() / "broken.gguf", "GGUF not really");
    auto result = load_ai_model(state_, "broken", folder(), env_);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(),
              make_app_error(codes::kInference, "failed to load model 'broken': null result from llama cpp"));
    EXPECT_EQ(loaded_id(), "tiny-chat");
    EXPECT_EQ(testing::read_file(folder() / ".active-model"), "tiny-chat");
}

TEST_F(LoadingTest, AMarkerThatCannotBeWrittenDoesNotFailTheLoad) {
    fs::create_directories(folder() / ".active-model");  // a folder where the marker goes
    // Read and execute still let the model be opened, while no new file can be created in the
    // folder.
    fs::permissions(folder(), fs::perms::owner_read | fs::perms::owner_exec);
    auto result = load_ai_model(state_, "tiny-chat", folder(), env_);
    // Given back before the assertion, so the temporary folder can be cleaned up even if the test
    // stops there.
    fs::permissions(folder(), fs::perms::owner_all);
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(loaded_id(), "tiny-chat");
}

TEST_F(LoadingTest, RestoreReadsTheMarkerOnlyWhenNothingIsLoaded) {
    // Only the last case may load a model: once one is loaded, restore() stops reading the marker
    // and later cases would test nothing.
    struct Case {
        std::string marker;
        std::optional<std::string> restored;
    };
    // clang-format off
    const Case cases[] = {
        {"", std::nullopt},
        {"  \n\t", std::nullopt},
        {"deleted-model", std::nullopt},      // its file is gone: the marker stays
        {"../models/tiny-chat", std::nullopt},  // ids never leave the folder
        {"\xFF\xFE", std::nullopt},
        {"tiny-chat\n", "tiny-chat"},
    };
    // clang-format on
    for (const Case& c : cases) {
        testing::write_file(folder() / ".active-model", c.marker);
        auto restored = restore();
        ASSERT_TRUE(restored.ok()) << restored.error().message;
        EXPECT_EQ(*restored, c.restored) << c.marker;
        // A restore leaves the marker as it was, even the newline in the last case.
        EXPECT_EQ(testing::read_file(folder() / ".active-model"), c.marker);
    }
    testing::write_file(folder() / ".active-model", "other");
    EXPECT_EQ(*restore(), "tiny-chat");  // loaded already: the marker is not read
    EXPECT_EQ(loads_, 1);

    // A second state with nothing loaded, because state_ would answer with its own model without
    // looking at the marker.
    AiState fresh;
    fs::remove(folder() / ".active-model");
    EXPECT_EQ(*restore_active_model(fresh, folder(), env_), std::nullopt);
    // The folder can be passed as an error, which counts as nothing to restore and is not handed
    // on.
    EXPECT_EQ(*restore_active_model(fresh, make_app_error(codes::kIo, "no data dir"), env_), std::nullopt);
}

TEST_F(LoadingTest, ACorruptMarkedModelFailsTheRestore) {
    // Unlike a marker whose file is gone, a file that exists but can't be read as a model is an
    // error.
    testing::write_file(folder() / "broken.gguf", "not a model");
    testing::write_file(folder() / ".active-model", "broken");
    auto restored = restore();
    ASSERT_FALSE(restored.ok());
    EXPECT_EQ(restored.error(),
              make_app_error(codes::kInference, "failed to load model 'broken': null result from llama cpp"));
    EXPECT_EQ(loaded_id(), std::nullopt);
}

TEST_F(LoadingTest, TwoRestoresAtOnceLoadTheModelOnce) {
    testing::write_file(folder() / ".active-model", "tiny-chat");
    // Both start as empty successes, so it is the id checks below that prove the restores ran.
    Result<std::optional<std::string>> a = std::optional<std::string>(), b = std::optional<std::string>();
    std::thread first([&] { a = restore(); });
    std::thread second([&] { b = restore(); });
    first.join();
    second.join();
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(*a, "tiny-chat");
    EXPECT_EQ(*b, "tiny-chat");
    // Whichever thread came second got the id of the model already loaded instead of loading it
    // again.
    EXPECT_EQ(loads_, 1);
}

}  // namespace
}  // namespace quorvel
