// Whisper's log-mel front end: the Slaney-scale filter bank and the log-mel array of a window's samples.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <vector>

namespace quorvel {

inline constexpr size_t kMelRows = 80;
inline constexpr size_t kMelColumns = 201;  // bins 0..200 of a 400-point DFT at 16,000 Hz

// 80 unit-area triangles over the bins, row-major; the same table for every model.
const std::array<float, kMelRows * kMelColumns>& mel_filter_bank();

// Worker threads of the log-mel step: the logical processors made even, at least 2 and at most 12.
unsigned mel_worker_count(unsigned logical_processors);

// The log-mel array of `samples`: `bands` rows (at most 80) of frames, band-major (value (b, i) at
// b × frames + i), frames = samples / 160 raised to a multiple of 1,500, plus 1,500; every value clamped
// to 8 below the array's maximum, then v / 4 + 1. The frames are spread over `workers` threads.
std::vector<float> log_mel_spectrogram(std::span<const float> samples, std::span<const float> filters,
                                       size_t bands, unsigned workers);

}  // namespace quorvel
