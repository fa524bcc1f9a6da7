// The voice detector on the real Silero v5 model (speech, silence, window counts, repeatability, an
// unreadable file) and on small stand-in graphs (missing nodes, the threshold, a 32-bit "sr", outputs
// of the wrong element type).
#include "inference/stt/vad/vad.h"
#include "support/speech_audio.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace quorvel {
namespace {

namespace fs = std::filesystem;

// Reads the counter while holding the slot's lock. Zero can mean an empty slot or a model that is
// loaded but has not run, so tests that care about the difference look at the slot itself.
std::uint64_t runs_of(VadSlot& slot) {
    auto guard = slot.lock();
    const std::optional<VadModel>& model = **guard;
    return model ? model->runs : 0;
}

class VadTest : public ::testing::Test {
  protected:
    fs::path graph(const std::string& variant) {
        auto out = dir_ / (variant + ".onnx");
        const std::string command = "/usr/bin/python3 -B " +
                                    (testing::test_support_dir() / "vad_graphs.py").string() + " " + variant +
                                    " " + out.string();
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return out;
    }

    testing::TempDir dir_;
    VadSlot slot_;
};

TEST_F(VadTest, SpeechIsHeardAndSilenceIsNot) {
    testing::write_speech_wav(dir_ / "speech.wav", "please open the quarterly pipeline report", 0.2, 0.2);
    const auto speech = testing::read_wav_samples(dir_ / "speech.wav");
    const auto model = testing::silero_vad_model_path();
    auto heard = detect_speech(slot_, model, speech);
    ASSERT_TRUE(heard.ok()) << heard.error().message;
    EXPECT_TRUE(heard.value());
    // Forty windows would be 20480 samples. Staying below that shows that the detector returned
    // early instead of going through the recording to its end.
    EXPECT_LT(runs_of(slot_), 40u);  // stops at the first window with speech

    const std::vector<float> zeros(24000, 0.0f);
    for (int pass = 0; pass < 2; ++pass) {  // no state carried from one call to the next
        // The counter keeps growing while the model stays in the slot, so each check compares the
        // difference made by one call.
        const auto before = runs_of(slot_);
        auto quiet = detect_speech(slot_, model, zeros);
        ASSERT_TRUE(quiet.ok());
        EXPECT_FALSE(quiet.value());
        // Silence has no early exit, so every window runs: 46 × 512 = 23552 samples, and the
        // remaining 448 make the 47th.
        EXPECT_EQ(runs_of(slot_) - before, 47u);  // 46 full windows and one of 448 samples
        EXPECT_TRUE(detect_speech(slot_, model, speech).value());
    }
}

TEST_F(VadTest, WindowsAre512SamplesAndEmptyInputRunsNothing) {
    const auto model = testing::silero_vad_model_path();
    auto empty = detect_speech(slot_, model, {});
    ASSERT_TRUE(empty.ok());
    EXPECT_FALSE(empty.value());
    EXPECT_EQ(runs_of(slot_), 0u);  // loaded, not run
    // clang-format off
    const std::pair<size_t, std::uint64_t> cases[] = {{1, 1}, {512, 1}, {513, 2}, {1024, 2}, {1025, 3}};
    // clang-format on
    for (const auto& [samples, windows] : cases) {
        const auto before = runs_of(slot_);
        ASSERT_FALSE(detect_speech(slot_, model, std::vector<float>(samples, 0.0f)).value());
        EXPECT_EQ(runs_of(slot_) - before, windows) << samples;
    }
}

TEST_F(VadTest, AnUnreadableModelFailsAndLeavesTheSlotEmpty) {
    testing::write_file(dir_ / "model.onnx", "not a model");
    // One path has contents that are no model and the other does not exist; both must fail with
    // the same kind of error.
    for (const fs::path& path : {dir_ / "model.onnx", dir_ / "absent.onnx"}) {
        auto result = detect_speech(slot_, path, std::vector<float>(512, 0.0f));
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().code, codes::kValidation);
        EXPECT_EQ(result.error().message.rfind("Couldn't load the voice detector: ", 0), 0u)
            << result.error().message;
        // A failed load must not leave anything in the slot, since a later call would take it for
        // a loaded model.
        EXPECT_FALSE((*slot_.lock())->has_value());
    }
    // Empty input still loads the model, so success here shows that the earlier failures did not
    // stick.
    EXPECT_TRUE(detect_speech(slot_, graph("max"), {}).ok());  // the next call tries again
}

TEST_F(VadTest, MissingNodesAreNamedBeforeAnyWindowRuns) {
    // clang-format off
    const std::pair<const char*, const char*> cases[] = {
        {"no-state", "Voice detector missing node state"},
        {"no-stateN", "Voice detector missing node stateN"},
    };
    // clang-format on
    for (const auto& [variant, message] : cases) {
        // A new slot for each graph keeps a model loaded for one variant from being used for the
        // next, and starts the run count at zero.
        VadSlot slot;
        auto result = detect_speech(slot, graph(variant), std::vector<float>(600, 0.9f));
        ASSERT_FALSE(result.ok()) << variant;
        EXPECT_EQ(result.error(), make_app_error(codes::kInference, message));
        EXPECT_EQ(runs_of(slot), 0u);
    }
}

TEST_F(VadTest, AProbabilityOfExactlyOneHalfIsSpeech) {
    // clang-format off
    const std::tuple<const char*, float, bool> cases[] = {
        {"max", 0.5f, true},
        {"max", 0.49f, false},
        {"max-int32", 0.5f, true},
        {"int-output", 0.9f, false},  // an output that is not a float tensor counts as silence
    };
    // clang-format on
    for (const auto& [variant, level, speech] : cases) {
        VadSlot slot;
        std::vector<float> samples(1024, 0.0f);
        // Sample 700 lies in the second window, which covers 512 to 1023. The first window is
        // silent, so the result also shows that the detector goes on to the next one.
        samples[700] = level;
        auto result = detect_speech(slot, graph(variant), samples);
        ASSERT_TRUE(result.ok()) << variant << ": " << result.error().message;
        EXPECT_EQ(result.value(), speech) << variant << " " << level;
    }
}

// Unlike a probability of the wrong type, which counts as silence, a state of the wrong type is an
// error, because the next window needs it as input.
TEST_F(VadTest, AStateOutputThatIsNotFloatFailsTheCall) {
    auto result = detect_speech(slot_, graph("int-state"), std::vector<float>(512, 0.0f));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), make_app_error(codes::kInference, "Voice detector state error."));
}

}  // namespace
}  // namespace quorvel
