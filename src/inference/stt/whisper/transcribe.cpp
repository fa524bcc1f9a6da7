// Transcription: the slot's lock, then the model's network lock, held for the whole call; windows one
// after the other, each decoded greedily from its own prompt with no context from earlier windows.
#include "inference/stt/whisper/transcribe.h"

#include "core/white_space.h"
#include "inference/stt/whisper/mel.h"
#include "inference/stt/whisper/slot.h"
#include "inference/stt/whisper/voice_error.h"
#include "inference/stt/whisper/whisper_transcribe.h"

#include <algorithm>
#include <thread>

namespace quorvel {

namespace {

// The first id of the largest value, within `first`..`last` (inclusive) of `logits`.
std::uint32_t argmax(const std::vector<float>& logits, size_t first, size_t last) {
    // `first` must not exceed `last`, and `last` must be a valid index; neither is checked here.
    // The strict comparison below keeps the lower id on a tie.
    size_t best = first;
    for (size_t i = first + 1; i <= last; ++i)
        if (logits[i] > logits[best]) best = i;
    return static_cast<std::uint32_t>(best);
}

// The encoder's 3,000 frames: the first of each band's row.
Result<std::vector<float>> trim_mel(const std::vector<float>& mel, size_t bands) {
    // The array holds one row per band, so band b starts at b * frames. With 3,001 frames, band 1
    // is read from index 3,001 and written to index 3,000.
    const size_t frames = mel.size() / bands;
    // A shorter row must be refused, or the copy below would run on into the next band and, for
    // the last band, past the end.
    if (frames < kEncoderMelFrames)
        return voice_transcription_error("mel trim",
                                         "the log-mel array has " + std::to_string(frames) + " frames");
    std::vector<float> trimmed(bands * kEncoderMelFrames);
    for (size_t b = 0; b < bands; ++b)
        std::copy_n(mel.begin() + static_cast<std::ptrdiff_t>(b * frames), kEncoderMelFrames,
                    trimmed.begin() + static_cast<std::ptrdiff_t>(b * kEncoderMelFrames));
    return trimmed;
}

// The language token the window sounds most like: the best logit among the tokens between
// start-of-transcript and translate.
Result<std::uint32_t> detect_language(const WhisperModel& model, WhisperNetwork& network,
                                      const WindowFeatures& window) {
    // The prompt is this one token, so the logits score what would follow it.
    const std::uint32_t sot = model.start_of_transcript;
    QV_TRY_ASSIGN(std::vector<float> logits, network.last_logits(std::span(&sot, 1), window, "detect"));
    const size_t first = static_cast<size_t>(sot) + 1;
    // Ensures that the range searched is not empty and lies inside the logits. With
    // start-of-transcript at 10 and translate at 14, ids 11 to 13 are compared.
    if (model.translate <= first || model.translate > logits.size())
        return voice_transcription_error("detect window", "no language tokens lie between ids " +
                                                              std::to_string(sot) + " and " +
                                                              std::to_string(model.translate));
    return argmax(logits, first, model.translate - 1);
}

// The window is encoded once, and the same features serve both language detection and each
// decoding step.
Result<std::string> transcribe_window(WhisperModel& model, WhisperNetwork& network,
                                      std::span<const float> window, unsigned mel_workers) {
    const size_t bands = model.config.num_mel_bins;
    std::vector<float> mel = log_mel_spectrogram(window, model.mel_filters, bands, mel_workers);
    // `trim_mel` divides by the band count to find the row length, so a remainder has to be ruled
    // out first.
    if (mel.size() % bands != 0)
        return voice_transcription_error("mel", "the log-mel array does not fit its bands");
    QV_TRY_ASSIGN(std::vector<float> frames, trim_mel(mel, bands));
    QV_TRY_ASSIGN(WindowFeatures features, network.encode(frames));

    std::vector<std::uint32_t> tokens{model.start_of_transcript};
    // The language goes directly after start-of-transcript, giving a prompt of four tokens; other
    // models get three.
    if (model.multilingual) {
        QV_TRY_ASSIGN(std::uint32_t language, detect_language(model, network, features));
        tokens.push_back(language);
    }
    tokens.push_back(model.transcribe);
    tokens.push_back(model.no_timestamps);
    const size_t prompt = tokens.size();

    // The position table bounds the token list, so a window that never ends keeps what it decoded.
    const size_t positions = model.config.max_target_positions;
    // The comparison comes before the subtraction because both values are unsigned and would wrap.
    // With 448 positions and a prompt of 4, at most 444 steps run; a table no longer than the
    // prompt gives none, and so an empty text.
    const size_t steps = std::min(kMaxDecodeSteps, positions > prompt ? positions - prompt : 0);
    for (size_t step = 0; step < steps; ++step) {
        // The whole list is passed each time, so each choice depends on the prompt and on the
        // tokens chosen before it.
        QV_TRY_ASSIGN(std::vector<float> logits, network.last_logits(tokens, features, "decode"));
        const std::uint32_t next = argmax(logits, 0, logits.size() - 1);
        tokens.push_back(next);
        // The end token is already in the list at this point, which is why the loop below filters
        // it out.
        if (next == model.end_of_text) break;
    }

    std::vector<std::uint32_t> spoken;
    for (size_t i = prompt; i < tokens.size(); ++i)
        if (tokens[i] != model.end_of_text) spoken.push_back(tokens[i]);
    return std::string(trim_unicode_white_space(model.tokenizer.decode(spoken)));
}

}  // namespace

Result<std::string> whisper_transcribe(WhisperModel& model, std::span<const float> samples) {
    if (samples.empty()) return std::string();
    auto network = model.network->lock();
    if (!network) return voice_engine_interrupted();
    const unsigned mel_workers = mel_worker_count(std::thread::hardware_concurrency());

    std::string text;
    // One buffer serves all windows and keeps its full length, even for the last, shorter piece.
    std::vector<float> window(kWindowSamples);
    for (size_t start = 0; start < samples.size(); start += kWindowSamples) {
        const size_t length = std::min(kWindowSamples, samples.size() - start);
        // `copy_n` returns the end of the copied part, and the rest is zeroed, which also clears
        // samples left from the window before. For 500,000 samples, the second window holds 20,000
        // of them and 460,000 zeros.
        std::fill(std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(start), length, window.begin()),
                  window.end(), 0.0f);
        QV_TRY_ASSIGN(std::string window_text, transcribe_window(model, ***network, window, mel_workers));
        // A window without text adds no separator either, so the result has no doubled or leading
        // space.
        if (window_text.empty()) continue;
        if (!text.empty()) text += ' ';
        text += window_text;
    }
    return text;
}

Result<std::string> transcribe_audio(WhisperSlot& slot, const std::filesystem::path& folder,
                                     std::span<const float> samples) {
    // This guard must live until the return: the model pointer below comes from the state it
    // protects.
    auto loaded = slot.loaded.lock();
    if (!loaded) return voice_engine_interrupted();
    QV_TRY_ASSIGN(WhisperModel * model, ensure_whisper_loaded(**loaded, folder));
    return whisper_transcribe(*model, samples);
}

}  // namespace quorvel
