// Loading Whisper folders into the slot: reuse by folder, the order of the load's checks and the error
// each file's faults give, and the slot left as it was by every failed load.
#include "inference/stt/whisper/slot.h"
#include "support/temp_dir.h"
#include "support/tiny_whisper.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace quorvel {
namespace {

using testing::read_file;
using testing::TinyWhisper;
using testing::write_file;

// GoogleTest builds a new fixture for each test, so every test starts with an empty slot and a
// temporary folder object of its own.
class WhisperLoadingTest : public ::testing::Test {
  protected:
    // Uses EXPECT rather than ASSERT because a fatal assertion cannot return from a function with
    // a result. The test therefore goes on after a failed write and is still marked as failed.
    std::filesystem::path folder(const std::string& name, const TinyWhisper& options = {}) {
        auto path = dir_ / name;
        EXPECT_TRUE(testing::write_tiny_whisper(path, options));
        return path;
    }
    std::optional<LoadedWhisper> slot_;
    testing::TempDir dir_;
};

TEST_F(WhisperLoadingTest, TheSameFolderLoadsOnceHoweverItIsWritten) {
    auto a = folder("a");
    auto first = ensure_whisper_loaded(slot_, a);
    ASSERT_TRUE(first.ok()) << first.error().message;
    // Nothing is read again: the files may go.
    std::filesystem::remove(a / "model.safetensors");
    // From here on a second read of the folder would fail, so a successful call proves that the
    // slot was reused.
    std::filesystem::remove(a / "config.json");
    // A path with a trailing slash has an extra empty last element and compares unequal to the
    // same path without it, so comparing the paths as given would miss these spellings.
    for (const auto& same : {a, std::filesystem::path(a.string() + "/"),
                             std::filesystem::path(a.string() + "//"), a.parent_path() / "" / "a"}) {
        auto again = ensure_whisper_loaded(slot_, same);
        ASSERT_TRUE(again.ok()) << same << ": " << again.error().message;
        // Equal pointers mean the very same model, not an equal one loaded again.
        EXPECT_EQ(*again, *first);
    }
}

TEST_F(WhisperLoadingTest, AFailedLoadOfAnotherFolderKeepsTheLoadedModel) {
    auto a = folder("a");
    ASSERT_TRUE(ensure_whisper_loaded(slot_, a).ok());
    auto b = folder("b");
    std::filesystem::remove(b / "model.safetensors");
    auto failed = ensure_whisper_loaded(slot_, b);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().code, "INFERENCE_ERROR");
    // Only the start is compared; the rest of the message is the cause of the failure and is
    // printed if the check fails.
    EXPECT_TRUE(failed.error().message.starts_with("Voice transcription failed (load weights): "))
        << failed.error().message;
    ASSERT_TRUE(slot_);
    // The slot must still name the first folder as well as hold its model, since the folder
    // decides whether the next call reuses it.
    EXPECT_EQ(slot_->folder, a);
    // With the folder gone, the next call can succeed only from the slot.
    std::filesystem::remove_all(a);
    EXPECT_TRUE(ensure_whisper_loaded(slot_, a).ok()) << "the first model was reloaded";

    // A loadable second folder replaces it.
    auto c = folder("c", {.vocab_size = 301});
    auto replaced = ensure_whisper_loaded(slot_, c);
    ASSERT_TRUE(replaced.ok());
    // The unusual size 301 tells the new model's configuration apart from the first one's.
    EXPECT_EQ((*replaced)->config.vocab_size, 301u);
    EXPECT_EQ(slot_->folder, c);
}

// How a broken "config.json" or "tokenizer.json" fails: each case rewrites one file of a good folder.
struct FileCase {
    const char* label;
    const char* file;
    std::string content;  // "" removes the file
    const char* code;     // "" when the folder still loads
    // Compared as a prefix, and only when `code` is not empty.
    std::string message_prefix;
};

// Takes a plain function pointer, so the lambdas in the table must capture nothing. The edit works
// on a fresh default configuration, which keeps the cases independent.
std::string config_text(void (*edit)(nlohmann::ordered_json&)) {
    auto config = testing::tiny_whisper_config({});
    edit(config);
    return config.dump();
}

// The token is listed both among the added tokens and in the model's vocabulary. It is removed
// from both, so that no lookup can still find it in the other.
std::string tokenizer_without(const std::string& token) {
    auto tokenizer = testing::tiny_whisper_tokenizer();
    auto& added = tokenizer["added_tokens"];
    for (auto it = added.begin(); it != added.end(); ++it)
        if ((*it)["content"] == token) {
            // Erasing invalidates the iterator, so the loop must stop here; only the first match
            // is removed.
            added.erase(it);
            break;
        }
    // Erasing by key does nothing when the key is absent.
    tokenizer["model"]["vocab"].erase(token);
    return tokenizer.dump();
}

// The sizes sit just outside the limits: 0 and 81 mel bands around the allowed 1 to 80, and
// suppress id 4294967296, which is 2^32 and one more than 32 bits can hold. The first two cases
// are the opposite: a missing suppress list and an unknown key must still load.
TEST_F(WhisperLoadingTest, ConfigAndTokenizerFaults) {
    const std::string good = testing::tiny_whisper_config({}).dump();
    std::string repeated = good;
    // Inserted as text right after the opening brace, because a JSON object in memory cannot hold
    // the same key twice. The original `d_model` still follows later in the file.
    repeated.insert(1, "\"d_model\": 16, ");
    std::string nested_repeat = good;
    // An unknown key alone would be accepted, so this case fails only through the repeat inside
    // its value.
    nested_repeat.insert(1, "\"extra\": {\"a\": 1, \"a\": 2}, ");
    // clang-format off
    const FileCase cases[] = {
        {"no suppress_tokens", "config.json", config_text([](auto& c) { c.erase("suppress_tokens"); }), "", ""},
        {"keys outside the table", "config.json", config_text([](auto& c) { c["use_cache"] = true; }), "", ""},
        {"no d_model", "config.json", config_text([](auto& c) { c.erase("d_model"); }), "VALIDATION_ERROR", "Whisper config invalid: missing field `d_model`"},
        {"a key twice", "config.json", repeated, "VALIDATION_ERROR", "Whisper config invalid: duplicate field `d_model`"},
        {"a nested key twice", "config.json", nested_repeat, "VALIDATION_ERROR", "Whisper config invalid: duplicate field `a`"},
        {"a size as text", "config.json", config_text([](auto& c) { c["d_model"] = "16"; }), "VALIDATION_ERROR", "Whisper config invalid: invalid type: string \"16\""},
        {"a negative size", "config.json", config_text([](auto& c) { c["decoder_layers"] = -1; }), "VALIDATION_ERROR", "Whisper config invalid: invalid value: integer `-1`"},
        {"suppress id too large", "config.json", config_text([](auto& c) { c["suppress_tokens"] = {4294967296}; }), "VALIDATION_ERROR", "Whisper config invalid: invalid value"},
        {"no mel bands", "config.json", config_text([](auto& c) { c["num_mel_bins"] = 0; }), "VALIDATION_ERROR", "Whisper config invalid: num_mel_bins must be between 1 and 80"},
        {"81 mel bands", "config.json", config_text([](auto& c) { c["num_mel_bins"] = 81; }), "VALIDATION_ERROR", "Whisper config invalid: num_mel_bins must be between 1 and 80"},
        {"not an object", "config.json", "[1, 2]", "VALIDATION_ERROR", "Whisper config invalid: invalid type: sequence"},
        {"malformed", "config.json", "{\"d_model\": ", "VALIDATION_ERROR", "Whisper config invalid: "},
        {"bad UTF-8", "config.json", "{\"\xff\": 1}", "VALIDATION_ERROR", "Whisper config invalid: "},
        {"missing config", "config.json", "", "IO_ERROR", "Whisper config unreadable: "},
        {"missing tokenizer", "tokenizer.json", "", "VALIDATION_ERROR", "Whisper tokenizer invalid: "},
        {"malformed tokenizer", "tokenizer.json", "{\"model\":", "VALIDATION_ERROR", "Whisper tokenizer invalid: "},
        {"tokenizer without vocab", "tokenizer.json", "{\"model\": {\"type\": \"BPE\"}}", "VALIDATION_ERROR", "Whisper tokenizer invalid: missing field `vocab`"},
        {"no notimestamps", "tokenizer.json", tokenizer_without("<|notimestamps|>"), "VALIDATION_ERROR", "Whisper tokenizer missing <|notimestamps|>"},
        {"no startoftranscript", "tokenizer.json", tokenizer_without("<|startoftranscript|>"), "VALIDATION_ERROR", "Whisper tokenizer missing <|startoftranscript|>"},
    };
    // clang-format on
    auto loaded = folder("loaded");
    // Every case starts from a slot that already holds a good model, so each failure also shows
    // that the slot is left alone.
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.label);
        // A local slot, not the fixture's, so a case that loads successfully cannot affect the
        // next one.
        std::optional<LoadedWhisper> slot;
        ASSERT_TRUE(ensure_whisper_loaded(slot, loaded).ok());
        // The label doubles as the folder name, so labels must be unique and valid as file names.
        auto path = folder(c.label);
        if (c.content.empty())
            std::filesystem::remove(path / c.file);
        else
            write_file(path / c.file, c.content);
        auto result = ensure_whisper_loaded(slot, path);
        // An empty code marks a folder that must load. The checks below are for failures only and
        // would not apply.
        if (*c.code == '\0') {
            EXPECT_TRUE(result.ok()) << result.error().message;
            continue;
        }
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().code, c.code);
        EXPECT_TRUE(result.error().message.starts_with(c.message_prefix)) << result.error().message;
        // The failed folder must not replace the one loaded at the start of the case.
        EXPECT_EQ(slot->folder, loaded);
    }
}

// The folder has two faults at once, and the message tells which check ran first. Looking up the
// tokens before the weights would report the missing <|notimestamps|> instead.
TEST_F(WhisperLoadingTest, TheSpecialTokensAreLookedUpAfterTheWeights) {
    auto path = folder("no-weights");
    write_file(path / "tokenizer.json", tokenizer_without("<|notimestamps|>"));
    std::filesystem::remove(path / "model.safetensors");
    auto result = load_whisper_model(path);
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().message.starts_with("Voice transcription failed (load weights): "));
}

// Weights that do not fit the configuration, and weight files that are not safetensors.
TEST_F(WhisperLoadingTest, WeightFaults) {
    struct WeightCase {
        const char* label;
        // The whole content of the weights file, not a path.
        std::string file;
        const char* expected;
    };
    // The cases below rely on the order of this list: element 0 is the first convolution's weight
    // and element 1 its bias. The wrong shape [16, 40, 6] holds 3840 values, just like [16, 80,
    // 3], so the data size still fits and only the comparison of shapes can catch it.
    auto tensors = testing::tiny_whisper_tensors({});
    // Edits a copy, so each case starts from the same tensors. The file is overwritten on every
    // call, which does no harm because its bytes are returned at once.
    auto written = [&](auto edit) {
        auto copy = tensors;
        edit(copy);
        auto path = dir_ / "weights.tmp";
        EXPECT_TRUE(testing::write_safetensors(path, copy));
        return read_file(path);
    };
    const std::string good = written([](auto&) {});
    // The header is untouched and still describes the full data, which now ends 4 bytes too early.
    std::string short_file = good.substr(0, good.size() - 4);
    std::string long_header = good;
    // A safetensors file opens with its header's length as 8 little-endian bytes. A 1 in byte 6
    // raises that length by 2^48, far past the end of the file.
    long_header[6] = '\x01';
    std::string repeated = good;
    const std::string first = "\"model.encoder.conv1.weight\"";
    // The two spaces make up for the shorter name, so the header keeps its length and the data
    // offsets stay right. JSON allows spaces before the colon, which leaves the repeated name as
    // the only fault.
    repeated.replace(repeated.find(first), first.size(), "\"model.encoder.conv1.bias\"  ");
    // clang-format off
    const WeightCase cases[] = {
        {"missing tensor", written([](auto& t) { t.erase(t.begin() + 1); }), "Voice transcription failed (build model): tensor model.encoder.conv1.bias is missing"},
        {"wrong shape", written([](auto& t) { t[0].shape = {16, 40, 6}; }), "Voice transcription failed (build model): tensor model.encoder.conv1.weight has shape [16, 40, 6], expected [16, 80, 3]"},
        {"data past the end", short_file, "Voice transcription failed (load weights): "},
        {"header past the end", long_header, "Voice transcription failed (load weights): header "},
        {"a tensor named twice", repeated, "Voice transcription failed (load weights): header: duplicate field `model.encoder.conv1.bias`"},
        {"empty file", "", "Voice transcription failed (load weights): header too small"},
    };
    // clang-format on
    for (const WeightCase& c : cases) {
        SCOPED_TRACE(c.label);
        // The folder is the same in every round; writing the weights file below replaces the
        // previous case's content.
        auto path = folder("w");
        write_file(path / "model.safetensors", c.file);
        auto result = load_whisper_model(path);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().code, "INFERENCE_ERROR");
        EXPECT_TRUE(result.error().message.starts_with(c.expected)) << result.error().message;
    }

    // Here the files agree with each other and only the configuration is impossible: 16 channels
    // over 3 heads leave a remainder of 1.
    auto heads = folder("heads", {.heads = 3});
    auto result = load_whisper_model(heads);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(
        result.error().message,
        "Voice transcription failed (build model): d_model 16 does not split into 3 encoder attention heads");
}

// The two sizes are neighbours, so the test pins the exact point where a model starts to count as
// multilingual. With these large vocabularies, a `d_model` of 8 keeps the embedding table small.
TEST_F(WhisperLoadingTest, TheVocabularySizeDecidesMultilingual) {
    for (auto [vocab, multilingual] : {std::pair{51864u, false}, std::pair{51865u, true}}) {
        auto model =
            load_whisper_model(folder("v" + std::to_string(vocab), {.d_model = 8, .vocab_size = vocab}));
        ASSERT_TRUE(model.ok()) << model.error().message;
        EXPECT_EQ(model->multilingual, multilingual) << vocab;
        EXPECT_EQ(model->start_of_transcript, testing::kWhisperStartOfTranscript);
        EXPECT_EQ(model->translate, testing::kWhisperTranslate);
        EXPECT_EQ(model->end_of_text, testing::kWhisperEndOfText);
        EXPECT_EQ(model->no_timestamps, testing::kWhisperNoTimestamps);
        // 80 bands of 201 frequency bins each.
        EXPECT_EQ(model->mel_filters.size(), 16080u);
        EXPECT_EQ(model->config.suppress_tokens, (std::vector<std::uint32_t>{1, 2, 7}));
    }
}

// The folder is good, so the refusal can come only from the state of the lock and not from a
// failed load.
TEST_F(WhisperLoadingTest, APoisonedSlotRefusesEveryCall) {
    auto slot = make_whisper_slot();
    auto a = folder("a");
    try {
        // The guard must be a named local so that it is still held at the throw. Its release while
        // the exception unwinds is what leaves the slot poisoned.
        auto guard = slot->loaded.lock();
        throw std::runtime_error("a load stopped midway");
    } catch (const std::runtime_error&) {
    }
    const float samples[] = {0.0f};
    auto result = transcribe_audio(*slot, a, samples);
    ASSERT_FALSE(result.ok());
    // Compares the whole error, code and message, as the user would get it.
    EXPECT_EQ(result.error(), make_app_error("INFERENCE_ERROR", "The voice engine was interrupted."));
}

}  // namespace
}  // namespace quorvel
