// The speech-model registry and its downloads against the loopback hub: which entry suits the machine,
// the status, skipped files, cancels part-way through a file, failing statuses and broken bodies, and
// the files and events each leaves behind.
#include "inference/stt/registry/speech_download.h"
#include "inference/stt/dictation.h"
#include "inference/stt/stt_state.h"
#include "support/loopback_hub.h"
#include "support/recording_sink.h"
#include "support/temp_dir.h"
#include "support/tiny_whisper.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::HubBehaviour;
using testing::LoopbackHub;

// The generator's sequence is fixed by the C++ standard, so a given seed yields the same bytes on
// each run. Each draw is cut to one byte, so zero bytes and newlines turn up in the body too and a
// transfer that treated it as text would show.
std::string random_body(size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    std::string body;
    while (body.size() < size)
        body += static_cast<char>(rng());
    return body;
}

// Fewer than four processors select the tiny model and four or more the base one. Zero is the
// exception: hardware_concurrency returns it when the count is unknown, and it selects base
// instead of counting as a small machine.
TEST(SpeechModelsTest, TheRecommendationFollowsTheProcessorCount) {
    // clang-format off
    const std::pair<unsigned, const char*> cases[] = {
        {0, "whisper-base-en"}, {1, "whisper-tiny-en"}, {2, "whisper-tiny-en"}, {3, "whisper-tiny-en"},
        {4, "whisper-base-en"}, {64, "whisper-base-en"},
    };
    // clang-format on
    for (const auto& [cpus, id] : cases)
        EXPECT_EQ(recommended_whisper_model_for(cpus).id, id) << cpus;
    // The detector has a registry entry of its own, but this lookup covers the Whisper entries and
    // gives null for it. Ids match exactly, so a capital letter is enough to miss.
    EXPECT_EQ(find_whisper_model("silero-vad"), nullptr);
    EXPECT_EQ(find_whisper_model("whisper-small-en")->approximate_size, 967000000u);
    EXPECT_EQ(find_whisper_model("Whisper-small-en"), nullptr);
}

TEST(SpeechModelsTest, LocalAndPartialNamesDropTheRepositoryFolder) {
    // clang-format off
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"onnx/model.onnx", "model.onnx", "model.partial"},
        {"model.safetensors", "model.safetensors", "model.partial"},
        {"config.json", "config.json", "config.partial"},
        {"tokenizer.json", "tokenizer.json", "tokenizer.partial"},
    };
    // clang-format on
    for (const auto& [listed, local, partial] : cases) {
        EXPECT_EQ(stt_file_name(listed), local);
        EXPECT_EQ(stt_partial_name(listed), partial);
    }
}

TEST(SpeechModelsTest, TheStatusListsTheWhisperEntriesAndIsReadyOnlyWithTheRecommendedOne) {
    testing::TempDir models;
    const SttModelEntry& tiny = *find_whisper_model("whisper-tiny-en");
    auto status = stt_status_json(models.path(), tiny);
    // Comparing the whole dump pins the order and spelling of the keys as well as the values.
    // Nothing is on disk yet, so "downloaded" is false.
    EXPECT_EQ(
        status["models"][0].dump(),
        R"json({"id":"whisper-tiny-en","displayName":"Whisper Tiny (English)","description":"Fastest, lowest memory. Good for short prompts on any computer.","hfRepo":"openai/whisper-tiny.en","files":["config.json","tokenizer.json","model.safetensors"],"approximateSize":151061000,"cpuBound":false,"downloaded":false})json");
    // The three are the Whisper entries; the detector is not listed, although "ready" depends on
    // it.
    EXPECT_EQ(status["models"].size(), 3u);

    auto put = [&](const SttModelEntry& entry) {
        fs::create_directories(stt_model_dir(models.path(), entry.id));
        for (const auto& file : entry.files)
            testing::write_file(stt_model_dir(models.path(), entry.id) / stt_file_name(file), "x");
    };
    // The small model and the detector are complete at this point, but the status is asked with
    // tiny as the recommended entry, so "ready" stays false while the small model's own
    // "downloaded" is true.
    put(*find_whisper_model("whisper-small-en"));
    put(voice_detector_entry());
    status = stt_status_json(models.path(), tiny);
    EXPECT_FALSE(status["ready"].get<bool>());
    EXPECT_TRUE(status["models"][2]["downloaded"].get<bool>());
    put(tiny);
    // With tiny complete, the detector alone decides. Its finished file is replaced by a partial
    // one, which must not count as downloaded.
    fs::remove(stt_model_dir(models.path(), "silero-vad") / "model.onnx");
    testing::write_file(stt_model_dir(models.path(), "silero-vad") / "model.partial", "x");
    EXPECT_FALSE(stt_status_json(models.path(), tiny)["ready"].get<bool>());
    put(voice_detector_entry());
    // The expected text is 47 characters long and ends right after "true", so the comparison also
    // fixes that these two keys come first.
    EXPECT_EQ(stt_status_json(models.path(), tiny).dump().substr(0, 47),
              R"({"recommendedId":"whisper-tiny-en","ready":true)");
}

// The intact check opens files where the status only looks for them. JSON must parse and weights
// must be complete, while for an ONNX file being non-empty is enough.
TEST(SpeechModelsTest, AFileThatIsCutShortOrEmptyIsNotIntact) {
    testing::TempDir dir;
    const fs::path folder = dir / "whisper";
    ASSERT_TRUE(testing::write_tiny_whisper(folder));
    for (const char* name : {"config.json", "tokenizer.json", "model.safetensors"})
        EXPECT_TRUE(stt_file_intact(folder / name)) << name;
    // The damaged weights are made from a valid file. One copy lacks its last four bytes; the
    // other keeps the full length but is all zeros, so a check of the size alone would let it
    // through.
    const std::string weights = testing::read_file(folder / "model.safetensors");
    // The folder carries a .json name so that its extension cannot be the reason it is refused.
    fs::create_directories(dir / "a folder.json");
    // clang-format off
    const std::pair<std::string, std::string> damaged[] = {
        {"cut.safetensors", weights.substr(0, weights.size() - 4)},
        {"zeros.safetensors", std::string(weights.size(), '\0')},
        {"cut.json", R"({"num_mel_bins":)"},
        {"empty.json", ""},
        {"empty.onnx", ""},
    };
    // clang-format on
    for (const auto& [name, bytes] : damaged) {
        testing::write_file(dir / name, bytes);
        EXPECT_FALSE(stt_file_intact(dir / name)) << name;
    }
    // A single byte passes for ONNX, while empty.onnx above fails.
    testing::write_file(dir / "model.onnx", "x");
    EXPECT_TRUE(stt_file_intact(dir / "model.onnx"));
    // A missing file gives false like a damaged one, so callers need not test for existence first.
    EXPECT_FALSE(stt_file_intact(dir / "missing.json"));
    EXPECT_FALSE(stt_file_intact(dir / "a folder.json"));
}

// The damage is found only when the model is loaded. Until then the cut file counts as downloaded,
// and it is the failed transcription that changes the status.
TEST(SpeechModelsTest, AWhisperModelThatFailsToLoadOnADamagedFileIsNoLongerDownloaded) {
    testing::TempDir models;
    const SttModelEntry& tiny = *find_whisper_model("whisper-tiny-en");
    const fs::path folder = stt_model_dir(models.path(), tiny.id);
    ASSERT_TRUE(testing::write_tiny_whisper(folder));
    const std::string weights = testing::read_file(folder / "model.safetensors");
    testing::write_file(folder / "model.safetensors", weights.substr(0, weights.size() - 4));
    // The cut file still has its final name, so the model counts as downloaded before the load is
    // tried.
    ASSERT_TRUE(stt_model_downloaded(models.path(), tiny));

    SttState stt;
    const std::vector<float> samples(1600, 0.0f);
    auto text = default_dictation_env().transcribe(stt, folder, samples);
    ASSERT_FALSE(text.ok());
    // The user sees the same text as when no model was ever fetched, since the remedy is the same
    // download.
    EXPECT_EQ(text.error(), make_app_error(codes::kValidation,
                                           "Voice input isn't set up yet. Download the voice model first."));
    // Set aside where the next download starts it again; the intact files stay.
    EXPECT_FALSE(stt_model_downloaded(models.path(), tiny));
    EXPECT_TRUE(fs::exists(folder / "model.partial"));
    EXPECT_TRUE(fs::exists(folder / "config.json"));
    EXPECT_TRUE(fs::exists(folder / "tokenizer.json"));

    // Whole files that do not fit together are no damage: the failure passes through, nothing moves.
    fs::remove_all(folder);
    // Three heads give files that are each well formed but do not work together as a model.
    // Fetching them again would not help, so the load error must come through unchanged and the
    // files must keep their names.
    ASSERT_TRUE(testing::write_tiny_whisper(folder, {.heads = 3}));
    auto unfit = default_dictation_env().transcribe(stt, folder, samples);
    ASSERT_FALSE(unfit.ok());
    EXPECT_EQ(unfit.error().code, "INFERENCE_ERROR");
    EXPECT_TRUE(stt_model_downloaded(models.path(), tiny));
}

// Sets the flag when the n-th event arrives, keeping every event.
class CancellingSink : public testing::RecordingSink {
  public:
    // The position counts from 1, because the event is stored before the size is compared. The
    // flag is held by reference and has to outlive the deliveries.
    CancellingSink(std::atomic<bool>& flag, size_t at) : flag_(flag), at_(at) {}
    Status deliver(const std::string& name, const std::string& payload) override {
        (void)testing::RecordingSink::deliver(name, payload);
        // Equality makes the flag go up once, at that event. Later events do not set it again, so
        // a flag that has been cleared stays clear.
        if (events.size() == at_) flag_.store(true);
        // Delivery reports success even at the cancelling event, so that the download ends because
        // of the flag and not because of a failed sink.
        return ok_status();
    }

  private:
    std::atomic<bool>& flag_;
    size_t at_;
};

class SpeechDownloadTest : public ::testing::Test {
  protected:
    // Puts four files on the hub: three for the tiny Whisper model and one for the detector. The
    // two JSON bodies are 19 and 12 bytes long, numbers that the progress checks below rely on.
    SpeechDownloadTest() {
        serve("openai/whisper-tiny.en", "config.json", R"({"num_mel_bins":80})");
        serve("openai/whisper-tiny.en", "tokenizer.json", R"({"model":{}})");
        serve("openai/whisper-tiny.en", "model.safetensors", random_body(1 << 20, 1));
        serve("onnx-community/silero-vad", "onnx/model.onnx", random_body(40000, 2));
        env_.hub_base = hub_.base_url();
        // A body that stops arriving is given up after one second, which keeps the stalled case
        // below short.
        env_.http.stall_timeout = std::chrono::milliseconds(1000);
        use_events(events_);
    }

    // The body is copied into bodies_ before it is moved to the hub, and that order matters, as a
    // moved-from string could be empty. The key is the file name without the repository, so two
    // repositories serving the same name would overwrite each other here.
    void serve(const std::string& repo, const std::string& file, std::string body) {
        bodies_[file] = body;
        hub_.add_file(repo + "/resolve/main/" + file, std::move(body));
    }
    // The fixture and the environment must point at the same sink. If just one were changed, the
    // download would report to a sink that the checks do not read.
    void use_events(std::shared_ptr<testing::RecordingSink> sink) {
        events_ = std::move(sink);
        env_.app.events = events_;
    }
    // Each call passes the same cancel flag, so a flag raised during one download is still up when
    // the next begins, unless the download itself clears it.
    Status download(std::optional<std::string> id = "whisper-tiny-en") {
        return download_stt_models(id, models_.path(), cancel_, env_);
    }
    fs::path tiny(const std::string& name) const {
        return stt_model_dir(models_.path(), "whisper-tiny-en") / name;
    }
    fs::path vad(const std::string& name) const { return stt_model_dir(models_.path(), "silero-vad") / name; }
    // Parsing into ordered JSON keeps the keys as they were sent, which lets a test compare a dump
    // with exact text.
    std::vector<nlohmann::ordered_json> progress() const {
        std::vector<nlohmann::ordered_json> out;
        for (const auto& [name, payload] : events_->events)
            if (name == "stt:download:progress") out.push_back(nlohmann::ordered_json::parse(payload));
        return out;
    }

    // Returns JSON null when no progress event names this id. Tests use that to show that an entry
    // was skipped.
    nlohmann::ordered_json last_progress_of(const std::string& id) const {
        nlohmann::ordered_json last;
        for (const auto& event : progress())
            if (event["modelId"] == id) last = event;
        return last;
    }

    LoopbackHub hub_;
    testing::TempDir models_;
    std::map<std::string, std::string> bodies_;
    std::shared_ptr<testing::RecordingSink> events_ = std::make_shared<testing::RecordingSink>();
    SttDownloadEnv env_;
    std::atomic<bool> cancel_{false};
};

TEST_F(SpeechDownloadTest, AFreshDownloadFetchesTheWhisperFilesThenTheDetectorWithProgressPerEntry) {
    cancel_.store(true);  // left over from an earlier cancel: the call clears it
    auto result = download();
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(testing::read_file(tiny("model.safetensors")), bodies_["model.safetensors"]);
    EXPECT_EQ(testing::read_file(tiny("tokenizer.json")), bodies_["tokenizer.json"]);
    EXPECT_EQ(testing::read_file(vad("model.onnx")), bodies_["onnx/model.onnx"]);
    for (const char* partial : {"config.partial", "tokenizer.partial", "model.partial"})
        EXPECT_FALSE(fs::exists(tiny(partial)));
    // The hub records one Range header for each request, empty if there was none, so the list
    // gives both the number of requests and whether any was a resume.
    EXPECT_EQ(hub_.ranges(), std::vector<std::string>(4, ""));  // four plain GETs, no resume

    auto events = progress();
    ASSERT_GE(events.size(), 4u);
    // The first event comes when config.json is in, after 19 bytes. The total is the registry's
    // approximate size, not the size of what the hub serves.
    EXPECT_EQ(events.front().dump(), R"({"modelId":"whisper-tiny-en","downloaded":19,"total":151061000})");
    size_t first_vad = 0;
    while (events[first_vad]["modelId"] == "whisper-tiny-en")
        ++first_vad;
    // The count runs on across the files of one entry: 19 + 12 + 1048576 = 1048607 bytes by the
    // last Whisper event.
    const auto whisper_bytes = 19 + 12 + (1u << 20);
    EXPECT_EQ(events[first_vad - 1]["downloaded"], whisper_bytes);
    EXPECT_LE(events[first_vad]["downloaded"].get<size_t>(), 40000u);  // starts again for the detector
    EXPECT_EQ(events.back().dump(), R"({"modelId":"silero-vad","downloaded":40000,"total":2300000})");
    // The payload is the id as a JSON string, so the quotation marks are part of it.
    EXPECT_EQ(events_->events.back(),
              std::make_pair(std::string("stt:download:complete"), std::string(R"("whisper-tiny-en")")));

    events_->events.clear();
    ASSERT_TRUE(download().ok());  // everything on disk: no request, no progress, still complete
    EXPECT_EQ(hub_.ranges().size(), 4u);
    ASSERT_EQ(events_->events.size(), 1u);
    EXPECT_EQ(events_->events[0].first, "stt:download:complete");
}

TEST_F(SpeechDownloadTest, AnUnknownIdFailsWithoutARequest) {
    // The detector is a known model but cannot be asked for by name; it only comes along with a
    // Whisper model. The empty request list afterwards shows that the id is checked before the
    // network is used.
    for (const char* id : {"silero-vad", "whisper-large"}) {
        auto result = download(id);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(),
                  make_app_error(codes::kValidation, std::string("unknown voice model '") + id + "'"));
    }
    EXPECT_TRUE(hub_.ranges().empty());
}

TEST_F(SpeechDownloadTest, ACancelDuringTheModelFileKeepsTheFinishedFilesAndTheNextCallStartsItAgain) {
    // The config and tokenizer files are small enough to give one event each, so the third event
    // falls inside the 1 MiB model file.
    use_events(std::make_shared<CancellingSink>(cancel_, 3));  // the model file's first piece
    auto result = download();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), make_app_error(codes::kValidation, "Download cancelled."));
    EXPECT_TRUE(fs::exists(tiny("config.json")));
    EXPECT_TRUE(fs::exists(tiny("tokenizer.json")));
    EXPECT_TRUE(fs::exists(tiny("model.partial")));
    EXPECT_FALSE(fs::exists(tiny("model.safetensors")));
    // An empty name stands for the detector's folder itself. It is missing because the cancel came
    // before the detector's turn.
    EXPECT_FALSE(fs::exists(vad("")));
    for (const auto& [name, payload] : events_->events)
        EXPECT_NE(name, "stt:download:complete");

    // A new sink starts with an empty list, so progress() covers the second call alone. The cancel
    // flag is still up here, and the download has to clear it to succeed.
    use_events(std::make_shared<testing::RecordingSink>());
    ASSERT_TRUE(download().ok());
    EXPECT_EQ(hub_.ranges().size(), 5u);  // the model file once more from byte 0, then the detector
    // Requests 0 to 2 belong to the cancelled call, so index 3 is the first of the second call.
    // Its empty Range shows that the partial file is not resumed.
    EXPECT_EQ(hub_.ranges()[3], "");
    EXPECT_EQ(testing::read_file(tiny("model.safetensors")), bodies_["model.safetensors"]);
    // Counted afresh, the files finished before not included.
    EXPECT_LT(progress().front()["downloaded"].get<size_t>(), 1u << 20);
    // Exactly 1048576, without the 31 bytes of the two JSON files that were already there.
    EXPECT_EQ(last_progress_of("whisper-tiny-en")["downloaded"], 1u << 20);
}

TEST_F(SpeechDownloadTest, AMissingTokenizerAloneIsFetchedAlone) {
    ASSERT_TRUE(download().ok());
    fs::remove(tiny("tokenizer.json"));
    events_->events.clear();
    ASSERT_TRUE(download().ok());
    EXPECT_EQ(hub_.ranges().size(), 5u);
    // Four requests came from the full download and one from this call, and the count starts from
    // zero again: 12 bytes, the tokenizer alone.
    EXPECT_EQ(last_progress_of("whisper-tiny-en")["downloaded"], 12u);
    EXPECT_TRUE(last_progress_of("silero-vad").is_null());
}

TEST_F(SpeechDownloadTest, FailingAnswersNameTheFileAndNeverFinishIt) {
    struct Case {
        std::string path;
        HubBehaviour behaviour;
        std::string message;  // a prefix for transport errors
        // A failing status leaves no partial file, because no body is accepted. A body that breaks
        // off midway leaves what had arrived.
        bool partial_left;
    };
    // clang-format off
    const Case cases[] = {
        {"onnx-community/silero-vad/resolve/main/onnx/model.onnx", {.status = 404}, "Hugging Face responded 404 Not Found for onnx/model.onnx.", false},
        {"openai/whisper-tiny.en/resolve/main/model.safetensors", {.status = 503}, "Hugging Face responded 503 Service Unavailable for model.safetensors.", false},
        {"openai/whisper-tiny.en/resolve/main/model.safetensors", {.cut_after = 5000}, "Network error: ", true},
        {"openai/whisper-tiny.en/resolve/main/model.safetensors", {.stall_after = 3000}, "Network error: ", true},
    };
    // clang-format on
    for (const Case& c : cases) {
        // Each case starts with no files; otherwise those finished by the case before would be
        // skipped and the failing path might never be requested.
        fs::remove_all(models_.path() / "stt");
        hub_.set_behaviour(c.path, c.behaviour);
        auto result = download();
        // Restored before the checks, so that the behaviour lasts for this one download whatever
        // they find.
        hub_.set_behaviour(c.path, {});
        ASSERT_FALSE(result.ok()) << c.message;
        EXPECT_EQ(result.error().code, codes::kApi);
        // rfind with position 0 matches at the start of the text only, so this is a prefix test.
        // The rest of a transport error is left open.
        EXPECT_EQ(result.error().message.rfind(c.message, 0), 0u) << result.error().message;
        EXPECT_EQ(fs::exists(tiny("model.partial")), c.partial_left) << c.message;
        // This holds for the Whisper failures too: the detector comes last, so an earlier failure
        // means it is never requested.
        EXPECT_FALSE(fs::exists(vad("model.onnx")));
        EXPECT_TRUE(fs::exists(tiny("config.json")));
    }
    hub_.release_stalls();
    EXPECT_FALSE(fs::exists(tiny("model.safetensors")));
}

TEST_F(SpeechDownloadTest, AnUnreachableHubSaysSo) {
    // Port 1 on the loopback address normally has no listener, so the connection is refused at
    // once. A hub that cannot be reached gets a different message from one whose answer breaks
    // off.
    env_.hub_base = "http://127.0.0.1:1/";
    auto result = download();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message.rfind("Couldn't reach Hugging Face: ", 0), 0u) << result.error().message;
}

TEST_F(SpeechDownloadTest, AFolderThatCannotBeMadeIsAnIoError) {
    // The entries' folders lie below "stt", so a plain file of that name makes creating them fail
    // before anything can be stored.
    testing::write_file(models_.path() / "stt", "a file where the folder should be");
    auto result = download();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code, codes::kIo);
    EXPECT_EQ(result.error().message.rfind("failed to create STT model dir: ", 0), 0u);
}

}  // namespace
}  // namespace quorvel
