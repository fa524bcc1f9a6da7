// Dictation on the WAV-playing microphone with the real voice detector and a stub transcriber: speech
// then a pause, nobody speaking, one recording at a time, a cancel and a new recording, push-to-talk
// beside a hands-free recording, missing models, a detector that cannot load, a failed transcription,
// and the recording kept when no working speech model was there to transcribe it.
#include "inference/stt/dictation.h"
#include "core/states.h"
#include "inference/stt/registry/speech_models.h"
#include "support/recording_sink.h"
#include "support/speech_audio.h"
#include "support/temp_dir.h"
#include "support/wav_audio_host.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::WavAudioHost;
using testing::WavDeviceOptions;

// Drives dictation end to end with played-back sound and a stub transcriber, to check the timing
// of the pipeline and the fate of each recording. Hands-free dictation returns at once and later
// reports through a dictation:result or dictation:error event; push-to-talk returns its text or
// error from stop_dictation. When a transcription fails, the recording moves to the kept slot in
// SttState, where it blocks new dictations until it is transcribed or discarded. The last test
// checks that slot alone.
const std::string kSetUp = "Voice input isn't set up yet. Download the voice model first.";
// Has to follow kSetUp, because objects at namespace scope in one file are initialised in the
// order they are written.
const std::string kSetUpAndKept = kSetUp + " " + std::string(kRecordingKeptNote);

class DictationTest : public ::testing::Test {
  protected:
    DictationTest() {
        put_whisper();
        fs::create_directories(stt_model_dir(models_.path(), kVoiceDetectorId));
        fs::copy_file(testing::silero_vad_model_path(), detector_file());
        testing::write_speech_wav(dir_ / "speech.wav", "send the renewal quote to the whole team today", 0.3,
                                  0.0);
        testing::write_silence_wav(dir_ / "silence.wav", 0.2);
        app_.events = events_;
        app_.states = std::make_shared<StateRegistry>();
        // The hands-free start is given the app handle and no SttState, so registering stt_ here
        // is what lets a test see the recording it kept.
        app_.states->manage<SttState>(stt_);
        env_.models_folder = [this]() -> Result<fs::path> { return models_.path(); };
        // Notes what it was given and answers with transcript_, which a test can replace with an
        // error. It may run on the pipeline's thread, so read the noted values after the result
        // event or after the call that returned the text.
        env_.transcribe = [this](SttState&, const fs::path& folder, std::span<const float> samples) {
            transcribed_folder_ = folder;
            transcribed_samples_ = samples.size();
            return transcript_;
        };
    }

    // A pipeline still running when the test ends would outlive what it reads; each holds the capture.
    ~DictationTest() override {
        // The test's own pointer is gone by now, so a count above 1 means a pipeline still holds
        // the capture. The env_ functions use this fixture, so it waits up to 20 seconds for that
        // to end.
        for (int i = 0; i < 2000 && capture_ && capture_.use_count() > 1; ++i)
            std::this_thread::sleep_for(10ms);
    }

    // Placeholder contents are enough: the stub transcriber does not open these files, and only
    // their presence counts here. Tests call this again after removing the folder.
    void put_whisper() {
        const SttModelEntry& whisper = recommended_whisper_model();
        fs::create_directories(stt_model_dir(models_.path(), whisper.id));
        for (const auto& file : whisper.files)
            testing::write_file(stt_model_dir(models_.path(), whisper.id) / stt_file_name(file), "{}");
    }
    fs::path whisper_dir() const { return stt_model_dir(models_.path(), recommended_whisper_model().id); }
    fs::path detector_file() const { return stt_model_dir(models_.path(), kVoiceDetectorId) / "model.onnx"; }

    std::shared_ptr<CaptureSupervisor> microphone(const std::string& wav, double speed = 2.0) {
        host_ = std::make_shared<WavAudioHost>(WavDeviceOptions{.files = {dir_ / wav}, .speed = speed});
        // A new supervisor each time, with fixture and caller both holding it. That makes 2 the
        // count at which no pipeline has it any more.
        capture_ = std::make_shared<CaptureSupervisor>();
        capture_->host = host_;
        return capture_;
    }

    // The events of `name` once `count` of them arrived, or what came within `limit`.
    std::vector<std::string> wait_for(const std::string& name, size_t count = 1,
                                      std::chrono::milliseconds limit = 15s) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (true) {
            std::vector<std::string> found;
            {
                std::lock_guard lock(events_->mutex);
                for (const auto& [event, payload] : events_->events)
                    if (event == name) found.push_back(payload);
            }
            // Looks at least once even with a limit of 0ms, which serves to check that nothing has
            // come so far. More than count events may come back, so a size check also catches
            // duplicates.
            if (found.size() >= count || std::chrono::steady_clock::now() > until) return found;
            std::this_thread::sleep_for(20ms);
        }
    }
    // Counts events of every name, so zero means neither a result nor an error was sent.
    size_t event_count() {
        std::lock_guard lock(events_->mutex);
        return events_->events.size();
    }

    testing::TempDir models_;
    testing::TempDir dir_;
    std::shared_ptr<testing::RecordingSink> events_ = std::make_shared<testing::RecordingSink>();
    std::shared_ptr<SttState> stt_ = std::make_shared<SttState>();
    std::shared_ptr<WavAudioHost> host_;
    std::shared_ptr<CaptureSupervisor> capture_;
    AppHandle app_;
    DictationEnv env_;
    Result<std::string> transcript_ = std::string("send the renewal quote");
    fs::path transcribed_folder_;
    size_t transcribed_samples_ = 0;
};

TEST_F(DictationTest, SpeechThenAPauseTranscribesTheWholeRecording) {
    auto capture = microphone("speech.wav");
    ASSERT_TRUE(start_dictation_hands_free(app_, capture, env_).ok());
    auto results = wait_for("dictation:result");
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0], R"({"text":"send the renewal quote"})");
    EXPECT_EQ(transcribed_folder_, stt_model_dir(models_.path(), recommended_whisper_model().id));
    const size_t spoken = testing::read_wav_samples(dir_ / "speech.wav").size();
    EXPECT_GT(transcribed_samples_, spoken);  // the speech and the quiet after it, not a segment
    // The pipeline has stopped the capture by the time the result event arrives.
    EXPECT_EQ(stop_capture(*capture).error().message, "Not currently recording.");
    EXPECT_TRUE(wait_for("dictation:error", 1, 0ms).empty());
}

TEST_F(DictationTest, NobodySpeakingEndsWithAnEmptyTextAtTheLimit) {
    env_.no_speech_limit = 1000ms;
    auto capture = microphone("silence.wav");
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(start_dictation_hands_free(app_, capture, env_).ok());
    auto results = wait_for("dictation:result");
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0], R"({"text":""})");
    // The audio plays at twice its speed, so a limit counted in samples would end after about half
    // a second. It is counted in real time.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 1000ms);
    // Still zero because the transcriber is not given a recording in which nobody spoke.
    EXPECT_EQ(transcribed_samples_, 0u);
    EXPECT_EQ(host_->streams_running(), 0);
}

TEST_F(DictationTest, OneRecordingAtATimeAndACancelEndsItsPipelineQuietly) {
    env_.no_speech_limit = 1500ms;
    auto capture = microphone("silence.wav");
    ASSERT_TRUE(start_dictation_hands_free(app_, capture, env_).ok());
    // Both ways of starting share one supervisor, so a hands-free recording refuses them alike.
    EXPECT_EQ(start_capture(*capture).error().message, "Already recording.");
    EXPECT_EQ(start_dictation_hands_free(app_, capture, env_).error().message, "Already recording.");
    EXPECT_TRUE(discard_capture(*capture));

    // A new recording at once: the first pipeline must not take it for its own.
    ASSERT_TRUE(start_dictation_hands_free(app_, capture, env_).ok());
    // The second pipeline ends at its limit; afterwards nothing else may arrive.
    ASSERT_EQ(wait_for("dictation:result").size(), 1u);
    // Another 1.5 seconds, as long as the limit itself, gives the cancelled pipeline time to show
    // up. The list must still hold the single result.
    auto results = wait_for("dictation:result", 2, 1500ms);
    EXPECT_EQ(results, std::vector<std::string>{R"({"text":""})"});
    EXPECT_EQ(event_count(), 1u);
    EXPECT_FALSE(discard_capture(*capture));  // nothing recording: answered quietly
}

TEST_F(DictationTest, PushToTalkStopDuringHandsFreeAnswersItsCallerAlone) {
    auto capture = microphone("speech.wav");
    ASSERT_TRUE(start_dictation_hands_free(app_, capture, env_).ok());
    std::this_thread::sleep_for(400ms);
    // Takes the recording away from the hands-free pipeline and returns the text to this caller.
    // The pause afterwards gives the pipeline time to notice, and it must then send nothing.
    auto text = stop_dictation(*stt_, *capture, env_);
    ASSERT_TRUE(text.ok()) << text.error().message;
    EXPECT_EQ(text.value(), "send the renewal quote");
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(event_count(), 0u);
    EXPECT_EQ(stop_dictation(*stt_, *capture, env_).error().message, "Not currently recording.");
}

TEST_F(DictationTest, MissingModelsRecordNothingOrKeepTheRecording) {
    fs::remove(detector_file());
    auto capture = microphone("speech.wav");
    EXPECT_EQ(
        start_dictation_hands_free(app_, capture, env_).error(),
        make_app_error(codes::kValidation, "Voice input isn't set up yet. Download the voice models first."));
    // The models are looked for before the microphone is opened.
    EXPECT_EQ(host_->streams_started(), 0);

    // Push-to-talk needs only the Whisper model, and stops the recording before it finds it missing.
    fs::remove_all(stt_model_dir(models_.path(), recommended_whisper_model().id));
    ASSERT_TRUE(start_capture(*capture).ok());
    EXPECT_EQ(stop_dictation(*stt_, *capture, env_).error(),
              make_app_error(codes::kValidation, kSetUpAndKept));
    EXPECT_FALSE(discard_capture(*capture));
    EXPECT_EQ(transcribed_samples_, 0u);
    EXPECT_TRUE(stt_->kept.held());
}

TEST_F(DictationTest, ADetectorThatCannotLoadDiscardsTheRecordingWithAnError) {
    // The file is there, so the check before recording passes and the failure only shows when the
    // pipeline loads it. It therefore comes as an event and not from the start call.
    testing::write_file(detector_file(), "not a model");
    auto capture = microphone("speech.wav");
    ASSERT_TRUE(start_dictation_hands_free(app_, capture, env_).ok());
    auto errors = wait_for("dictation:error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind(R"("Couldn't load the voice detector: )", 0), 0u) << errors[0];
    EXPECT_FALSE(discard_capture(*capture));
    EXPECT_TRUE(wait_for("dictation:result", 1, 0ms).empty());
}

// Any failed transcription keeps its recording for Transcribe or Discard: an engine error, the time
// limit, a task that threw, hands-free or push-to-talk.
TEST_F(DictationTest, TranscriptionFailuresReachTheErrorEventAndKeepTheRecording) {
    const std::string kept_note = " " + std::string(kRecordingKeptAfterFailureNote);
    transcript_ = make_app_error(codes::kInference, "Whisper config invalid: num_mel_bins");
    auto capture = microphone("speech.wav");
    ASSERT_TRUE(start_dictation_hands_free(app_, capture, env_).ok());
    EXPECT_EQ(
        wait_for("dictation:error"),
        std::vector<std::string>{nlohmann::json("Whisper config invalid: num_mel_bins" + kept_note).dump()});
    // The event can arrive before the pipeline is done. Once only capture and capture_ point to
    // the supervisor, it has let go and the kept slot can be read.
    for (int i = 0; i < 200 && capture.use_count() > 2; ++i)
        std::this_thread::sleep_for(10ms);
    auto first = stt_->kept.copy();
    ASSERT_TRUE(first.has_value());
    EXPECT_GT(first->samples.size(), 0u);
    // Needed before the next start_dictation, which is refused while a recording is kept.
    ASSERT_TRUE(stt_->kept.discard());

    // The time limit is played by its error alone, so nothing here waits 120 seconds.
    transcript_ =
        make_app_error(codes::kInference, "Transcription took longer than 120 seconds and was stopped.");
    ASSERT_TRUE(start_dictation(*stt_, *capture).ok());
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(stop_dictation(*stt_, *capture, env_).error().message,
              "Transcription took longer than 120 seconds and was stopped." + kept_note);
    auto timed_out = stt_->kept.copy();
    ASSERT_TRUE(timed_out.has_value());
    EXPECT_GT(timed_out->samples.size(), 0u);
    ASSERT_TRUE(stt_->kept.discard());

    // An exception must not escape stop_dictation: it comes back as a kInference error whose text
    // starts with the task failure and ends with the note.
    env_.transcribe = [](SttState&, const fs::path&, std::span<const float>) -> Result<std::string> {
        throw std::runtime_error("out of memory");
    };
    ASSERT_TRUE(start_capture(*capture).ok());
    auto failed = stop_dictation(*stt_, *capture, env_);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().code, codes::kInference);
    EXPECT_EQ(failed.error().message.rfind("transcription task failed: ", 0), 0u) << failed.error().message;
    EXPECT_TRUE(failed.error().message.ends_with(kept_note)) << failed.error().message;
    EXPECT_TRUE(stt_->kept.held());
}

// Two Transcribe calls at once: the second is told the first has it, and only the first answers the text.
TEST_F(DictationTest, OneTranscriptionOfTheKeptRecordingAtATime) {
    stt_->kept.keep(std::vector<float>(16000, 0.1f));
    // entered tells that the first call is inside the transcriber; release keeps it there while
    // the second call is tried.
    std::promise<void> entered, release;
    // A shared future can be copied along with the lambda, which a plain future cannot.
    auto released = release.get_future().share();
    env_.transcribe = [&entered, released](SttState&, const fs::path&,
                                           std::span<const float>) -> Result<std::string> {
        // A promise can be set once, so a second call getting this far would throw.
        entered.set_value();
        released.wait();
        return std::string("send the renewal quote");
    };
    // The async policy matters: a deferred call would start only at get, and the wait for entered
    // would not end.
    auto first = std::async(std::launch::async, [&] { return transcribe_kept_recording(*stt_, env_); });
    entered.get_future().wait();
    // Use EXPECT up to the release: an ASSERT that returned early would destroy first, which waits
    // for a transcriber that is still waiting for release.
    EXPECT_EQ(transcribe_kept_recording(*stt_, env_).error(),
              make_app_error(codes::kValidation, kKeptAlreadyTranscribing));
    EXPECT_TRUE(stt_->kept.held());
    release.set_value();
    auto text = first.get();
    ASSERT_TRUE(text.ok()) << text.error().message;
    EXPECT_EQ(text.value(), "send the renewal quote");
    EXPECT_FALSE(stt_->kept.held());
    EXPECT_EQ(transcribe_kept_recording(*stt_, env_).error(),
              make_app_error(codes::kValidation, kNothingKept));

    // A failed transcription gives the claim back: the next call may try again.
    stt_->kept.keep(std::vector<float>(16000, 0.1f));
    env_.transcribe = [](SttState&, const fs::path&, std::span<const float>) -> Result<std::string> {
        return make_app_error(codes::kInference, "Whisper config invalid: num_mel_bins");
    };
    EXPECT_EQ(transcribe_kept_recording(*stt_, env_).error().message,
              "Whisper config invalid: num_mel_bins " + std::string(kRecordingStillKeptNote));
    // Repeating the call shows the claim was given back; otherwise this would answer
    // kKeptAlreadyTranscribing.
    EXPECT_EQ(transcribe_kept_recording(*stt_, env_).error().message,
              "Whisper config invalid: num_mel_bins " + std::string(kRecordingStillKeptNote));
    EXPECT_TRUE(stt_->kept.held());
}

// A transcriber that finds the model damaged: it sets the files aside and says the model is missing.
Transcriber setting_aside(const fs::path& whisper) {
    // The path is copied because the returned function runs after this one has ended, possibly on
    // the pipeline's thread.
    return [whisper](SttState&, const fs::path&, std::span<const float>) -> Result<std::string> {
        fs::remove_all(whisper);
        // Without the note about keeping: the caller adds that, which turns kSetUp into
        // kSetUpAndKept.
        return make_app_error(codes::kValidation, kSetUp);
    };
}

TEST_F(DictationTest, ADictationWithoutAWorkingModelIsKeptUntilItIsTranscribed) {
    // The model is either gone before stop_dictation looks for it or disappears during the
    // transcription, the latter tried with both kinds of dictation.
    enum class Ends { PushToTalkModelMissing, PushToTalkModelSetAside, HandsFreeModelSetAside };
    for (const Ends ends :
         {Ends::PushToTalkModelMissing, Ends::PushToTalkModelSetAside, Ends::HandsFreeModelSetAside}) {
        SCOPED_TRACE(static_cast<int>(ends));
        put_whisper();
        const Transcriber working = env_.transcribe;
        auto capture = microphone("speech.wav");
        if (ends == Ends::HandsFreeModelSetAside) {
            env_.transcribe = setting_aside(whisper_dir());
            ASSERT_TRUE(start_dictation_hands_free(app_, capture, env_).ok());
            EXPECT_EQ(wait_for("dictation:error"),
                      std::vector<std::string>{nlohmann::json(kSetUpAndKept).dump()});
            EXPECT_TRUE(wait_for("dictation:result", 1, 0ms).empty());
            for (int i = 0; i < 200 && capture.use_count() > 2; ++i)
                std::this_thread::sleep_for(10ms);
        } else {
            if (ends == Ends::PushToTalkModelMissing)
                fs::remove_all(whisper_dir());
            else
                env_.transcribe = setting_aside(whisper_dir());
            ASSERT_TRUE(start_dictation(*stt_, *capture).ok());
            std::this_thread::sleep_for(300ms);
            EXPECT_EQ(stop_dictation(*stt_, *capture, env_).error().message, kSetUpAndKept);
        }
        auto kept = stt_->kept.copy();
        ASSERT_TRUE(kept.has_value());
        EXPECT_GT(kept->samples.size(), 0u);

        // Nothing starts over it, and it outlives a transcription that still finds no model.
        const auto refused = make_app_error(codes::kValidation, kStartWhileKept);
        EXPECT_EQ(start_dictation(*stt_, *capture).error(), refused);
        EXPECT_EQ(start_dictation_hands_free(app_, capture, env_).error(), refused);
        EXPECT_EQ(transcribe_kept_recording(*stt_, env_).error().message, kSetUpAndKept);
        EXPECT_TRUE(stt_->kept.held());

        put_whisper();
        env_.transcribe = working;
        auto text = transcribe_kept_recording(*stt_, env_);
        ASSERT_TRUE(text.ok()) << text.error().message;
        EXPECT_EQ(text.value(), "send the renewal quote");
        // The transcriber got the same number of samples as the copy taken earlier, so the failed
        // attempts cut nothing off.
        EXPECT_EQ(transcribed_samples_, kept->samples.size());
        EXPECT_EQ(transcribed_folder_, whisper_dir());
        EXPECT_FALSE(stt_->kept.held());
        EXPECT_EQ(transcribe_kept_recording(*stt_, env_).error(),
                  make_app_error(codes::kValidation, kNothingKept));
        // Starting works again once the slot is empty; the discard leaves the microphone free for
        // the next round.
        EXPECT_TRUE(start_dictation(*stt_, *capture).ok());
        EXPECT_TRUE(discard_capture(*capture));
        // The sink is shared with the pipeline's thread. Clearing it keeps this round's events out
        // of the next round's waits.
        std::lock_guard lock(events_->mutex);
        events_->events.clear();
    }
}

TEST_F(DictationTest, AKeptRecordingStaysThroughOtherFailuresUntilItIsDiscarded) {
    fs::remove_all(whisper_dir());
    auto capture = microphone("speech.wav");
    ASSERT_TRUE(start_dictation(*stt_, *capture).ok());
    ASSERT_FALSE(stop_dictation(*stt_, *capture, env_).ok());
    ASSERT_TRUE(stt_->kept.held());

    put_whisper();
    // The model is back but now the transcriber fails. The error carries kRecordingStillKeptNote
    // because the recording was already in the slot.
    transcript_ = make_app_error(codes::kInference, "Whisper config invalid: num_mel_bins");
    EXPECT_EQ(transcribe_kept_recording(*stt_, env_).error(),
              make_app_error(codes::kInference,
                             "Whisper config invalid: num_mel_bins " + std::string(kRecordingStillKeptNote)));
    EXPECT_TRUE(stt_->kept.held());

    EXPECT_TRUE(stt_->kept.discard());
    EXPECT_FALSE(stt_->kept.held());
    EXPECT_FALSE(stt_->kept.discard());
    EXPECT_EQ(transcribe_kept_recording(*stt_, env_).error().message, kNothingKept);
    EXPECT_TRUE(start_dictation(*stt_, *capture).ok());
    EXPECT_TRUE(discard_capture(*capture));
}

TEST(KeptRecordingTest, ASecondRecordingJoinsTheFirstAndATranscribedCopyFreesOnlyItself) {
    KeptRecording kept;
    EXPECT_FALSE(kept.copy().has_value());
    kept.keep({0.5f, 0.5f});
    const auto first = kept.copy();
    ASSERT_TRUE(first.has_value());
    // Joining gives the combined recording a new id, which is why first->id no longer matches
    // below.
    kept.keep({0.25f});
    const auto joined = kept.copy();
    ASSERT_TRUE(joined.has_value());
    ASSERT_EQ(joined->samples.size(), 2u + 8000u + 1u);  // half a second of quiet between the two
    EXPECT_EQ(joined->samples.front(), 0.5f);
    EXPECT_EQ(joined->samples[2], 0.0f);
    EXPECT_EQ(joined->samples.back(), 0.25f);

    kept.forget(first->id);  // the first one's text does not cover the second
    EXPECT_TRUE(kept.held());
    kept.forget(joined->id);
    EXPECT_FALSE(kept.held());
}

}  // namespace
}  // namespace quorvel
