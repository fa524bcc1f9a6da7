// Converting recorded audio to what the voice detector and the speech model take: 16,000 Hz mono.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace quorvel {

inline constexpr std::uint32_t kSpeechSampleRate = 16000;

// Down-mixes interleaved `channels` to mono (the mean of each frame), then, when decimating by a ratio
// that rounds to 2 or more, smooths with a moving average of about that many values, and resamples by
// linear interpolation to round(n / ratio) values. 16,000 Hz mono comes back unchanged.
std::vector<float> resample_to_16k_mono(std::span<const float> interleaved, std::uint32_t sample_rate,
                                        std::uint16_t channels);

}  // namespace quorvel
