// The log-mel front end: periodic Hann window of 400 points, one frame per 160 samples without centring,
// a 400-point real DFT (kissfft: 400 is not a power of two), the power folded onto bins 0..200.
#include "inference/stt/whisper/mel.h"

#include <kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <system_error>
#include <thread>

namespace quorvel {

namespace {

constexpr size_t kFftSize = 400;
constexpr size_t kHop = 160;
// At 100 frames per second of 16,000 Hz audio, this is 15 seconds.
constexpr size_t kFramePadding = 1500;

// The Slaney mel scale: linear below 1,000 Hz, logarithmic above.
constexpr double kLinearHzPerMel = 200.0 / 3.0;
constexpr double kLogStartHz = 1000.0;
// 1000 / (200 / 3) = 15, the point where the linear and logarithmic parts meet.
constexpr double kLogStartMel = kLogStartHz / kLinearHzPerMel;
// 27 mels above the start multiply the frequency by 6.4, so mel 42 is 6,400 Hz.
const double kLogStep = std::log(6.4) / 27.0;

double hz_to_mel(double hz) {
    if (hz < kLogStartHz) return hz / kLinearHzPerMel;
    return kLogStartMel + std::log(hz / kLogStartHz) / kLogStep;
}

double mel_to_hz(double mel) {
    if (mel < kLogStartMel) return mel * kLinearHzPerMel;
    return kLogStartHz * std::exp(kLogStep * (mel - kLogStartMel));
}

// Spaces 82 edges evenly in mels from 0 to 8,000 Hz. Row r rises from edge r to r + 1 and falls to
// r + 2, so neighbouring triangles overlap.
std::array<float, kMelRows * kMelColumns> build_filter_bank() {
    std::array<double, kMelRows + 2> edges{};
    const double top = hz_to_mel(8000.0);
    for (size_t i = 0; i < edges.size(); ++i)
        edges[i] = mel_to_hz(top * static_cast<double>(i) / (kMelRows + 1));
    std::array<float, kMelRows * kMelColumns> bank{};
    for (size_t row = 0; row < kMelRows; ++row) {
        const double low = edges[row], mid = edges[row + 1], high = edges[row + 2];
        // A triangle with base high - low and this height has area 1, so wide high-frequency bands
        // do not outweigh narrow ones.
        const double area = 2.0 / (high - low);
        for (size_t bin = 0; bin < kMelColumns; ++bin) {
            // Bins are 16,000 / 400 = 40 Hz apart; bin 200 lies at 8,000 Hz.
            const double hz = 40.0 * static_cast<double>(bin);
            const double rising = (hz - low) / (mid - low);
            const double falling = (high - hz) / (high - mid);
            bank[row * kMelColumns + bin] =
                static_cast<float>(std::max(0.0, std::min(rising, falling)) * area);
        }
    }
    return bank;
}

struct FftDeleter {
    void operator()(kiss_fftr_state* state) const { kiss_fftr_free(state); }
};

// Frames first, last, step of one worker into `out` (band-major, `frames` columns); each frame is
// written by exactly one worker.
void compute_frames(std::span<const float> samples, std::span<const float> filters, size_t bands,
                    size_t frames, size_t first, size_t step, const std::array<float, kFftSize>& hann,
                    float* out) {
    // Each worker needs its own state, because kissfft writes to scratch memory inside it during a
    // transform.
    std::unique_ptr<kiss_fftr_state, FftDeleter> fft(kiss_fftr_alloc(kFftSize, 0, nullptr, nullptr));
    std::array<float, kFftSize> frame{};
    std::array<kiss_fft_cpx, kFftSize / 2 + 1> spectrum{};
    std::array<float, kMelColumns> power{};
    // Workers interleave: worker 1 of 4 takes frames 1, 5, 9 and so on, which spreads the trailing
    // silent frames among them.
    for (size_t i = first; i < frames; i += step) {
        const size_t start = i * kHop;
        // Positions past the end of the samples read as zero, so the last frames and the padding
        // need no extended copy of the audio.
        for (size_t j = 0; j < kFftSize; ++j)
            frame[j] = start + j < samples.size() ? samples[start + j] * hann[j] : 0.0f;
        kiss_fftr(fft.get(), frame.data(), spectrum.data());
        for (size_t k = 0; k < kMelColumns; ++k) {
            power[k] = spectrum[k].r * spectrum[k].r + spectrum[k].i * spectrum[k].i;
            // Bins 1..199 also hold the power of their mirror bin 400 - k, equal for real input.
            if (k != 0 && k != kFftSize / 2) power[k] *= 2.0f;
        }
        for (size_t b = 0; b < bands; ++b) {
            const float* row = filters.data() + b * kMelColumns;
            float sum = 0.0f;
            for (size_t k = 0; k < kMelColumns; ++k)
                sum += power[k] * row[k];
            // The floor keeps silence finite: a zero sum gives log10(1e-10) = -10.
            out[b * frames + i] = std::log10(std::max(sum, 1e-10f));
        }
    }
}

}  // namespace

const std::array<float, kMelRows * kMelColumns>& mel_filter_bank() {
    // Built on the first call and kept for the life of the program; C++ makes concurrent first
    // calls wait for the one initialisation.
    static const std::array<float, kMelRows* kMelColumns> bank = build_filter_bank();
    return bank;
}

// For example 7 gives 6, 0 and 1 give 2, and 32 gives 12.
unsigned mel_worker_count(unsigned logical_processors) {
    unsigned even = logical_processors - logical_processors % 2;
    return std::clamp(even, 2u, 12u);
}

std::vector<float> log_mel_spectrogram(std::span<const float> samples, std::span<const float> filters,
                                       size_t bands, unsigned workers) {
    // One second, 16,000 samples, gives 100 frames, raised to 1,500 and then to 3,000. A full
    // 480,000 samples give 3,000 and end at 4,500; no samples at all still give 1,500.
    size_t frames = samples.size() / kHop;
    if (frames % kFramePadding != 0) frames += kFramePadding - frames % kFramePadding;
    frames += kFramePadding;
    // Limits the bands to the rows `filters` really holds, so the row pointers stay inside it.
    bands = std::min(bands, filters.size() / kMelColumns);

    std::array<float, kFftSize> hann{};
    // Dividing by 400 rather than 399 makes the window periodic.
    for (size_t i = 0; i < kFftSize; ++i)
        hann[i] = static_cast<float>(
            0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / kFftSize)));

    std::vector<float> mel(bands * frames, 0.0f);
    workers = std::max(workers, 1u);
    {
        // Leaving this block joins the threads, so the maximum below is taken over a finished
        // array. `hann` and `mel` are declared outside it because the workers use them by
        // reference and pointer.
        std::vector<std::jthread> threads;
        std::vector<unsigned> not_started;  // a worker the system would not start runs here instead
        for (unsigned t = 1; t < workers; ++t) {
            try {
                threads.emplace_back(compute_frames, samples, filters, bands, frames, t, workers,
                                     std::cref(hann), mel.data());
            } catch (const std::system_error&) {
                not_started.push_back(t);
            }
        }
        // The calling thread does share 0 itself, so one worker means no extra thread.
        compute_frames(samples, filters, bands, frames, 0, workers, hann, mel.data());
        for (unsigned t : not_started)
            compute_frames(samples, filters, bands, frames, t, workers, hann, mel.data());
    }
    const float top = mel.empty() ? 0.0f : *std::max_element(mel.begin(), mel.end());
    // Needs the maximum of the whole array first. With a maximum of 0, a value of -10 is raised to
    // -8 and becomes -1, while the maximum becomes 1; results span at most 2.
    for (float& value : mel)
        value = std::max(value, top - 8.0f) / 4.0f + 1.0f;
    return mel;
}

}  // namespace quorvel
