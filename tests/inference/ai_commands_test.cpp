// The AI model commands as the page calls them: asking never creates an engine, and a model loaded with
// load_ai_model comes back through ensure_active_ai_model after a restart (a fresh state).
#include "inference/engine.h"
#include "support/command_runner.h"
#include "support/temp_dir.h"
#include "support/tiny_gguf.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace quorvel {
namespace {

class AiCommandsTest : public ::testing::Test {
  protected:
    AiCommandsTest() {
        setenv("QUORVEL_DATA_DIR", dir_.path().c_str(), 1);
        start();
    }
    ~AiCommandsTest() override { unsetenv("QUORVEL_DATA_DIR"); }

    // A new process: a fresh state registry.
    void start() {
        runner_ = std::make_unique<testing::CommandRunner>();
        ai_ = std::make_shared<AiState>();
        runner_->states().manage(ai_);
    }

    Result<OrderedJson> run(const std::string& name, Json args = Json::object()) {
        return runner_->call(name, std::move(args));
    }

    testing::TempDir dir_;
    std::unique_ptr<testing::CommandRunner> runner_;
    std::shared_ptr<AiState> ai_;
};

TEST_F(AiCommandsTest, AskingCreatesNoEngineAndALoadIsRestoredAfterARestart) {
    std::filesystem::create_directories(dir_ / "models");
    testing::write_file(dir_ / "models" / ".active-model", "tiny-chat");
    testing::write_tiny_gguf(dir_ / "models" / "tiny-chat.gguf");

    EXPECT_EQ(run("cancel_ai_generation").value(), nullptr);
    EXPECT_EQ(run("get_active_ai_model").value(), nullptr);  // even with a valid marker
    EXPECT_EQ(run("cancel_ai_download").value(), nullptr);
    EXPECT_EQ(peek_ai_engine(*ai_), nullptr);

    auto missing = run("load_ai_model", {{"modelId", "qwen3.5-4b-q5_k_m"}});
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message, "model 'qwen3.5-4b-q5_k_m' is not downloaded");
    auto unknown = run("download_ai_model", {{"modelId", "nope"}});
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error(), make_app_error(codes::kValidation, "unknown model 'nope'"));

    // A hub that cannot be reached is told in the words the embedding model's download uses, not libcurl's.
    setenv("QUORVEL_MODEL_HUB", "http://127.0.0.1:9/", 1);
    auto unreachable = run("download_ai_model", {{"modelId", "qwen3.5-4b-q5_k_m"}});
    unsetenv("QUORVEL_MODEL_HUB");
    ASSERT_FALSE(unreachable.ok());
    EXPECT_EQ(unreachable.error(),
              make_app_error(codes::kApi,
                             "The model Qwen3.5 4B (about 3.4 GB) was not downloaded: the download "
                             "site could not be reached. Connect to the internet and download it "
                             "again: the download picks up where it stopped."));

    ASSERT_TRUE(run("load_ai_model", {{"modelId", "tiny-chat"}}).ok());
    EXPECT_EQ(run("get_active_ai_model").value(), "tiny-chat");
    start();  // a restart: empty engine, marker on disk
    EXPECT_EQ(run("get_active_ai_model").value(), nullptr);
    EXPECT_EQ(run("ensure_active_ai_model").value(), "tiny-chat");
    EXPECT_EQ(run("get_active_ai_model").value(), "tiny-chat");

    testing::write_tiny_gguf(dir_ / "models" / "qwen3.5-4b-q5_k_m.gguf");
    auto list = run("list_ai_models").value();
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0]["hugging_face_repo"], "bartowski/Qwen_Qwen3.5-4B-GGUF");
    // A model on disk is offered for activation, not for a download.
    EXPECT_EQ(list[0]["downloaded"], true);
    EXPECT_EQ(list[1]["downloaded"], false);
    auto hardware = run("get_ai_hardware_info").value();
    EXPECT_GT(hardware["total_ram_bytes"].get<std::uint64_t>(), 0u);
    EXPECT_EQ(hardware["gpu"]["kind"], "none");
    EXPECT_TRUE(run("recommend_ai_model").value().contains("rationale"));
}

}  // namespace
}  // namespace quorvel
