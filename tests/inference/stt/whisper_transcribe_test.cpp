// Transcription end to end on tiny models: windows, prompts, the decoding budget, the joined text, the
// tokenizer's decoding and the locks.
#include "inference/stt/whisper/whisper_transcribe.h"
#include "inference/stt/whisper/slot.h"
#include "support/temp_dir.h"
#include "support/tiny_whisper.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

namespace quorvel {
namespace {

using testing::TinyWhisper;

// Builds tiny Whisper models on disk, most of them with a decoder forced to emit one chosen token,
// so that the expected transcript follows from counting decoding steps. The fixture writes a model
// folder, loads it and hands the model to whisper_transcribe with a synthetic tone. With a forced
// token the samples matter through their number, which sets how many windows are decoded. One test
// goes through a slot that loads the folder itself, and the tokenizer test needs no model at all.
std::string repeated(const std::string& word, size_t times, const std::string& gap) {
    std::string text;
    for (size_t i = 0; i < times; ++i)
        text += (i ? gap : "") + word;
    return text;
}

// A sine of amplitude 0.3 that advances 0.05 radians a sample, so the input is the same on each
// run.
std::vector<float> tone(size_t count) {
    std::vector<float> samples(count);
    for (size_t i = 0; i < count; ++i)
        samples[i] = 0.3f * std::sin(0.05f * static_cast<float>(i));
    return samples;
}

class WhisperTranscribeTest : public ::testing::Test {
  protected:
    // Each load gets its own numbered folder, so a test can hold two models without one
    // overwriting the other's files. The checks are EXPECT because googletest's ASSERT macros
    // return without a value, which does not compile in a function that returns one.
    WhisperModel load(const TinyWhisper& options) {
        auto folder = dir_ / std::to_string(count_++);
        EXPECT_TRUE(testing::write_tiny_whisper(folder, options));
        auto model = load_whisper_model(folder);
        EXPECT_TRUE(model.ok()) << model.error().message;
        // Tiny graphs gain nothing from more workers, and a busy machine makes them slower.
        (*model->network->lock().value())->set_threads(1);
        return std::move(model).value();
    }
    // On failure the marker text differs from what the tests expect, so the caller's comparison
    // fails as well, next to the printed error.
    std::string transcribe(WhisperModel& model, const std::vector<float>& samples) {
        auto text = whisper_transcribe(model, samples);
        EXPECT_TRUE(text.ok()) << text.error().message;
        return text.ok() ? *text : "<failed>";
    }
    testing::TempDir dir_;
    int count_ = 0;
};

TEST_F(WhisperTranscribeTest, AWindowThatNeverEndsKeepsItsTextUpToThePositionTable) {
    // Ten positions less the prompt: 7 words after the English prompt of 3 ids, 6 after the multilingual
    // prompt of 4 (start, language, transcribe, no-timestamps).
    WhisperModel english = load({.max_target_positions = 10, .forced_token = testing::kWhisperWordHi});
    // The "hi" token decodes with a leading blank, which makes the gaps between the words;
    // trimming removes the blank before the first.
    EXPECT_EQ(transcribe(english, tone(16000)), repeated("hi", 7, " "));
    WhisperModel multilingual = load({.d_model = 8,
                                      .vocab_size = 51865,
                                      .max_target_positions = 10,
                                      .forced_token = testing::kWhisperWordHi});
    // If this model were taken for an English one, its prompt would be one id shorter and the
    // count below would be 7.
    ASSERT_TRUE(multilingual.multilingual);
    EXPECT_EQ(transcribe(multilingual, tone(16000)), repeated("hi", 6, " "));
}

TEST_F(WhisperTranscribeTest, DecodingStopsAfter448Steps) {
    // 460 positions less the prompt of 3 leave room for 457 words, so the limit of 448 steps is
    // reached first. The "hello" token has no leading blank, hence the empty gap.
    WhisperModel model = load({.max_target_positions = 460, .forced_token = testing::kWhisperWordHello});
    EXPECT_EQ(transcribe(model, tone(1600)), repeated("hello", 448, ""));
}

TEST_F(WhisperTranscribeTest, EachThirtySecondWindowAddsItsTrimmedTextOnce) {
    // Five positions less the prompt of 3 give two words a window. A window is 480,000 samples, 30
    // seconds at 16 kHz, so one sample more opens a second window and 960,001 samples make three.
    WhisperModel words = load({.max_target_positions = 5, .forced_token = testing::kWhisperWordHi});
    // clang-format off
    const std::pair<size_t, std::string> cases[] = {
        {1, "hi hi"},
        {480'000, "hi hi"},
        {480'001, "hi hi hi hi"},
        {960'001, "hi hi hi hi hi hi"},
    };
    // clang-format on
    for (const auto& [count, expected] : cases)
        EXPECT_EQ(transcribe(words, tone(count)), expected) << count;

    // End-of-text as the first token leaves a window without words; two such windows must not
    // leave a joining blank behind.
    WhisperModel silent = load({.forced_token = testing::kWhisperEndOfText});
    EXPECT_EQ(transcribe(silent, tone(480'001)), "");
    EXPECT_EQ(transcribe(silent, {}), "");
}

TEST_F(WhisperTranscribeTest, RandomWeightsDecodeWithoutFailing) {
    // No token is forced here, so the words are not predictable and just the success is checked.
    WhisperModel model = load({.max_target_positions = 12});
    auto text = whisper_transcribe(model, tone(32000));
    EXPECT_TRUE(text.ok()) << text.error().message;
}

TEST_F(WhisperTranscribeTest, APoisonedNetworkRefusesToTranscribe) {
    WhisperModel model = load({.forced_token = testing::kWhisperEndOfText});
    try {
        // The exception leaves the block while the guard is held, and that is what poisons the
        // lock. A guard released normally, as in load(), leaves the network usable.
        auto guard = model.network->lock();
        throw std::runtime_error("stopped midway");
    } catch (const std::runtime_error&) {
    }
    auto text = whisper_transcribe(model, tone(100));
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(text.error(), make_app_error("INFERENCE_ERROR", "The voice engine was interrupted."));
    EXPECT_TRUE(whisper_transcribe(model, {}).ok()) << "empty samples never reach the network";
}

TEST_F(WhisperTranscribeTest, TranscribeAudioLoadsTheFolderEvenForNoSamples) {
    auto slot = make_whisper_slot();
    auto folder = dir_ / "model";
    ASSERT_TRUE(testing::write_tiny_whisper(
        folder, {.max_target_positions = 6, .forced_token = testing::kWhisperWordHi}));
    auto empty = transcribe_audio(*slot, folder, {});
    ASSERT_TRUE(empty.ok()) << empty.error().message;
    EXPECT_EQ(*empty, "");
    ASSERT_TRUE((*slot->loaded.lock())->has_value());

    auto text = transcribe_audio(*slot, folder, tone(8000));
    ASSERT_TRUE(text.ok()) << text.error().message;
    EXPECT_EQ(*text, "hi hi hi");

    // The slot still holds the first model, so this shows that a request for another folder is not
    // answered from it.
    auto missing = transcribe_audio(*slot, dir_ / "absent", tone(8000));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().code, "IO_ERROR");
}

TEST(WhisperTokenizerTest, DecodesBytesAndSkipsSpecialAndUnknownIds) {
    // The single bytes used here have their own value as id. Bytes are joined before they are read
    // as UTF-8, so 195 alone is an incomplete sequence and becomes U+FFFD. Decoding does not trim:
    // the leading blank of " hi hi" stays.
    auto tokenizer = WhisperTokenizer::parse(testing::tiny_whisper_tokenizer().dump());
    ASSERT_TRUE(tokenizer.ok()) << tokenizer.error().message;
    // "é" is the two bytes C3 A9, written as the tokens "Ã" (195) and "©" (169).
    // clang-format off
    const std::pair<std::vector<std::uint32_t>, std::string> cases[] = {
        {{testing::kWhisperWordHi, testing::kWhisperWordHi}, " hi hi"},
        {{'h', 'e', 'y'}, "hey"},
        {{195, 169}, "\xC3\xA9"},
        {{195}, "\xEF\xBF\xBD"},
        {{testing::kWhisperStartOfTranscript, 'a', testing::kWhisperEndOfText, testing::kWhisperFirstLanguage}, "a"},
        {{'a', 299, 51000, 'b'}, "ab"},
        {{}, ""},
    };
    // clang-format on
    for (const auto& [ids, text] : cases)
        EXPECT_EQ(tokenizer->decode(ids), text);
    auto found = whisper_token_id(*tokenizer, "hello");
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(*found, testing::kWhisperWordHello);
    EXPECT_EQ(whisper_token_id(*tokenizer, "<|nope|>").error(),
              make_app_error("VALIDATION_ERROR", "Whisper tokenizer missing <|nope|>"));
}

}  // namespace
}  // namespace quorvel
