// The speech commands as the page calls them: the status, a download with no model named, its cancel
// flag, the dictation commands on the WAV-playing microphone, and the recording they keep when the
// voice model turns out not to work.
#include "core/states.h"
#include "inference/stt/capture/capture.h"
#include "inference/stt/registry/speech_models.h"
#include "inference/stt/stt_state.h"
#include "lib/dispatcher.h"
#include "support/loopback_hub.h"
#include "support/recording_sink.h"
#include "support/speech_audio.h"
#include "support/temp_dir.h"
#include "support/wav_audio_host.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

namespace quorvel {
namespace {

class SttCommandsTest : public ::testing::Test {
  protected:
    SttCommandsTest() {
        // The commands find their data folder and hub through the environment, which belongs to
        // the whole process. Both variables are set before a command runs and removed again in the
        // destructor.
        setenv("QUORVEL_DATA_DIR", dir_.path().c_str(), 1);
        setenv("QUORVEL_MODEL_HUB", hub_.base_url().c_str(), 1);
        // The recommendation depends on the machine that runs the test, so the hub serves
        // whichever entry is chosen here, and the expected texts are built from the same id.
        const SttModelEntry& whisper = recommended_whisper_model();
        for (const auto& file : whisper.files)
            hub_.add_file(whisper.hf_repo + "/resolve/main/" + file, "{}");
        hub_.add_file("onnx-community/silero-vad/resolve/main/onnx/model.onnx",
                      testing::read_file(testing::silero_vad_model_path()));
        testing::write_silence_wav(dir_ / "quiet.wav", 0.2);
        // The microphone is replaced before any command can open it, so recordings come from 0.2
        // seconds of silence in a WAV file.
        capture_->host =
            std::make_shared<testing::WavAudioHost>(testing::WavDeviceOptions{.files = {dir_ / "quiet.wav"}});
        register_all_commands(registry_);
        app_.events = events_;
        app_.states = std::make_shared<StateRegistry>();
        // The registry shares these objects with the fixture, which is how a test can read the
        // cancel flag directly and the destructor can count the owners of the capture.
        app_.states->manage(stt_);
        app_.states->manage(capture_);
    }
    ~SttCommandsTest() override {
        // The hands-free pipeline holds the capture until it ends; the registry and this test hold the rest.
        for (int i = 0; i < 2000 && capture_.use_count() > 2; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        unsetenv("QUORVEL_DATA_DIR");
        unsetenv("QUORVEL_MODEL_HUB");
    }

    // Takes the path of a real call: look the command up, decode its arguments, run its body. It
    // uses EXPECT because the ASSERT macros return without a value and so do not compile in a
    // function that returns a result.
    Result<OrderedJson> run(const std::string& name, Json args = Json::object()) {
        const CommandSpec* spec = registry_.find(name);
        EXPECT_NE(spec, nullptr) << name;
        CommandCall call;
        call.name = name;
        call.arguments = std::move(args);
        call.app = app_;
        DecodeOutcome decoded = decode_command_params(*spec, call);
        EXPECT_TRUE(decoded.context) << decoded.failure;
        return spec->body(*decoded.context);
    }

    testing::TempDir dir_;
    testing::LoopbackHub hub_;
    CommandRegistry registry_;
    AppHandle app_;
    std::shared_ptr<testing::RecordingSink> events_ = std::make_shared<testing::RecordingSink>();
    std::shared_ptr<SttState> stt_ = std::make_shared<SttState>();
    std::shared_ptr<CaptureSupervisor> capture_ = std::make_shared<CaptureSupervisor>();
};

TEST_F(SttCommandsTest, TheRecommendedModelIsFetchedWhenNoneIsNamedAndDictationThenStarts) {
    const std::string recommended = recommended_whisper_model().id;
    auto before = run("stt_status").value();
    EXPECT_EQ(before["recommendedId"], recommended);
    EXPECT_FALSE(before["ready"].get<bool>());
    EXPECT_EQ(run("start_dictation_hands_free").error().message,
              "Voice input isn't set up yet. Download the voice models first.");

    // Cancelling with no download running succeeds and leaves the flag up. The download that
    // follows has to clear it, or it would stop at once.
    EXPECT_EQ(run("cancel_stt_download").value(), nullptr);
    EXPECT_TRUE(stt_->download_cancel.load());
    // A null modelId selects the recommended model.
    auto downloaded = run("download_stt", {{"modelId", nullptr}});
    ASSERT_TRUE(downloaded.ok()) << downloaded.error().message;
    EXPECT_EQ(downloaded.value(), nullptr);
    EXPECT_EQ(events_->events.back().first, "stt:download:complete");
    EXPECT_EQ(events_->events.back().second, "\"" + recommended + "\"");
    EXPECT_TRUE(run("stt_status").value()["ready"].get<bool>());
    EXPECT_EQ(run("download_stt", {{"modelId", "silero-vad"}}).error().message,
              "unknown voice model 'silero-vad'");

    EXPECT_EQ(run("start_dictation_hands_free").value(), nullptr);
    // Hands-free and ordinary dictation share one capture, so the second cannot start while the
    // first is recording.
    EXPECT_EQ(run("start_dictation").error().message, "Already recording.");
    EXPECT_EQ(run("cancel_dictation").value(), nullptr);
    // Cancelling twice is harmless, whereas stopping with nothing recorded is an error.
    EXPECT_EQ(run("cancel_dictation").value(), nullptr);
    EXPECT_EQ(run("stop_dictation").error().message, "Not currently recording.");

    ASSERT_EQ(run("start_dictation").value(), nullptr);
    // The hub's model files are stand-ins that the speech-model check refuses, so the stop says what is
    // missing rather than answering with a text, and keeps what was recorded.
    const std::string kept =
        "Voice input isn't set up yet. Download the voice model first. Your recording "
        "is kept: transcribe it once the voice model is ready, or discard it.";
    auto stopped = run("stop_dictation");
    ASSERT_FALSE(stopped.ok());
    EXPECT_EQ(stopped.error(), make_app_error(codes::kValidation, kept));
    // The recording ended even though its transcription failed; the audio is now a kept recording
    // and no longer a running one.
    EXPECT_EQ(run("stop_dictation").error().message, "Not currently recording.");
    auto status = run("stt_status").value();
    // The failed load set the refused weights aside, so a model that was ready before the stop no
    // longer is.
    EXPECT_FALSE(status["ready"].get<bool>());
    EXPECT_TRUE(status["keptRecording"].get<bool>());

    const std::string refused =
        "Your last recording is still kept. Transcribe or discard it before you dictate again.";
    EXPECT_EQ(run("start_dictation").error().message, refused);
    // A failed attempt does not use the recording up: the same message comes back, and the
    // recording can still be discarded afterwards.
    EXPECT_EQ(run("transcribe_kept_dictation").error().message, kept);
    EXPECT_EQ(run("discard_kept_dictation").value(), nullptr);
    EXPECT_FALSE(run("stt_status").value()["keptRecording"].get<bool>());
    // Discarding when nothing is kept succeeds, but transcribing then is a validation error.
    EXPECT_EQ(run("discard_kept_dictation").value(), nullptr);
    EXPECT_EQ(run("transcribe_kept_dictation").error(),
              make_app_error(codes::kValidation, "There is no kept recording to transcribe."));
    // Discarding lifts the refusal. Ordinary dictation starts although "ready" is still false,
    // unlike hands-free, which was refused at the top of this test without the models.
    ASSERT_EQ(run("start_dictation").value(), nullptr);
    EXPECT_EQ(run("cancel_dictation").value(), nullptr);
}

}  // namespace
}  // namespace quorvel
