// The log-mel front end against a direct DFT in double precision, the filter bank's first row, the
// floor of silence and the worker split.
#include "inference/stt/whisper/mel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quorvel {
namespace {

// Power spectrum by the DFT's definition, folded onto bins 0..200 like the front end, then the bands.
std::vector<double> reference_log_mel(const std::vector<float>& samples, size_t bands) {
    // This count fits only a signal of 16,000 samples, at 160 samples a frame. Other lengths need
    // another count, so the reference is used for the one-second tone alone.
    const size_t frames = 3000;  // 100 frames of signal, raised to 1,500, plus 1,500
    const auto& bank = mel_filter_bank();
    std::vector<double> mel(bands * frames);
    for (size_t i = 0; i < frames; ++i) {
        std::vector<double> power(201, 0.0);
        for (size_t k = 0; k <= 200; ++k) {
            double re = 0, im = 0;
            for (size_t n = 0; n < 400; ++n) {
                // Frames start every 160 samples and span 400. Samples past the end count as zero:
                // frame 98 starts at 15,680 and finds 320 samples, and frames from 100 on are
                // empty.
                const size_t at = 160 * i + n;
                if (at >= samples.size()) break;
                // The periodic Hann window, which divides by 400 rather than 399.
                const double x = samples[at] * 0.5 * (1 - std::cos(2 * std::numbers::pi * n / 400.0));
                re += x * std::cos(2 * std::numbers::pi * k * n / 400.0);
                im -= x * std::sin(2 * std::numbers::pi * k * n / 400.0);
            }
            // Bins 1 to 199 have a mirror image in a 400-point transform and count twice; bins 0
            // and 200 have none.
            power[k] = (re * re + im * im) * (k == 0 || k == 200 ? 1 : 2);
        }
        for (size_t b = 0; b < bands; ++b) {
            double sum = 0;
            for (size_t k = 0; k <= 200; ++k)
                sum += power[k] * bank[b * 201 + k];
            // The floor keeps the logarithm finite: an empty frame gives -10.
            mel[b * frames + i] = std::log10(std::max(sum, 1e-10));
        }
    }
    // The peak is taken over all bands and frames, so it must be found before any value is
    // clamped. Values more than 8 below it are raised to that limit.
    const double top = *std::max_element(mel.begin(), mel.end());
    for (double& v : mel)
        v = std::max(v, top - 8) / 4 + 1;
    return mel;
}

// Bins are 40 Hz apart, and the first band is so narrow that only bin 1 falls inside it.
TEST(WhisperMelTest, TheFilterBankIsTheSlaneyBank) {
    const auto& bank = mel_filter_bank();
    EXPECT_NEAR(bank[1], 0.024862595f, 1e-8f);
    for (size_t k = 0; k < 201; ++k) {
        if (k != 1) {
            EXPECT_EQ(bank[k], 0.0f) << "bin " << k;
        }
    }
    // The last band rises towards 8 kHz and stops at the last edge, bin 200.
    EXPECT_GT(bank[79 * 201 + 199], 0.0f);
    EXPECT_EQ(bank[79 * 201 + 200], 0.0f);
}

TEST(WhisperMelTest, A440HzToneMatchesTheDirectTransform) {
    std::vector<float> tone(16000);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.5f * std::sin(2 * std::numbers::pi * 440.0 * i / 16000.0);
    // The smaller count uses just the first 13 rows of the bank, so the peak that sets the clamp
    // comes from those bands too.
    for (size_t bands : {80u, 13u}) {
        SCOPED_TRACE(bands);
        std::vector<float> mel = log_mel_spectrogram(tone, mel_filter_bank(), bands, 4);
        std::vector<double> expected = reference_log_mel(tone, bands);
        ASSERT_EQ(mel.size(), expected.size());
        double worst = 0;
        for (size_t i = 0; i < mel.size(); ++i)
            worst = std::max(worst, std::abs(mel[i] - expected[i]));
        EXPECT_LT(worst, 2e-4);
    }
    // The tone's band holds the frame's peak.
    std::vector<float> mel = log_mel_spectrogram(tone, mel_filter_bank(), 80, 2);
    // Frame 50 starts at sample 8000, well inside the tone, so neither end of the signal affects
    // it.
    size_t loudest = 0;
    for (size_t b = 0; b < 80; ++b)
        if (mel[b * 3000 + 50] > mel[loudest * 3000 + 50]) loudest = b;
    EXPECT_GT(mel_filter_bank()[loudest * 201 + 11], 0.0f) << "440 Hz lies in bin 11";
}

// Every value sits at the floor, -10, and so does the peak; the limit of -18 changes nothing, and
// -10 / 4 + 1 is -1.5. That number is exact in binary, so equality is fair. The 480,000 samples
// make 3000 frames, plus 1500.
TEST(WhisperMelTest, SilenceIsMinusOneAndAHalfEverywhere) {
    std::vector<float> silence(480'000, 0.0f);
    std::vector<float> mel = log_mel_spectrogram(silence, mel_filter_bank(), 80, 3);
    ASSERT_EQ(mel.size(), 80u * 4500u);
    EXPECT_TRUE(std::all_of(mel.begin(), mel.end(), [](float v) { return v == -1.5f; }));
}

// The results must be equal to the last bit, not just close. The worker counts stay between 2 and
// 12, and odd counts round down to even: 5 gives 4 and 13 gives 12.
TEST(WhisperMelTest, TheWorkerSplitDoesNotChangeTheResult) {
    std::vector<float> noise(50'000);
    for (size_t i = 0; i < noise.size(); ++i)
        noise[i] = std::sin(i * 0.37f) * std::cos(i * 0.011f);
    EXPECT_EQ(log_mel_spectrogram(noise, mel_filter_bank(), 80, 1),
              log_mel_spectrogram(noise, mel_filter_bank(), 80, 7));
    // clang-format off
    const std::pair<unsigned, unsigned> counts[] = {{0, 2}, {1, 2}, {2, 2}, {3, 2}, {5, 4}, {8, 8}, {13, 12}, {64, 12}};
    // clang-format on
    for (auto [logical, workers] : counts)
        EXPECT_EQ(mel_worker_count(logical), workers) << logical;
}

}  // namespace
}  // namespace quorvel
