// Down-mix, anti-alias moving average and linear interpolation to 16,000 Hz.
#include "inference/stt/capture/resample.h"

#include <algorithm>
#include <cmath>

namespace quorvel {

namespace {

// Turns captured audio into speech input in up to three passes: frames are averaged to mono, the
// mono signal is smoothed when the rate drops enough, and output values are read between
// neighbouring mono samples. The smoothing must come before the interpolation, which looks at two
// neighbours only and would fold higher frequencies into the result.
std::vector<float> down_mix(std::span<const float> interleaved, std::uint16_t channels) {
    if (channels <= 1) return {interleaved.begin(), interleaved.end()};
    std::vector<float> mono;
    mono.reserve(interleaved.size() / channels + 1);
    for (size_t start = 0; start < interleaved.size(); start += channels) {
        const size_t end = std::min(interleaved.size(), start + channels);
        float sum = 0.0f;
        for (size_t i = start; i < end; ++i)
            sum += interleaved[i];
        mono.push_back(sum / static_cast<float>(channels));
    }
    return mono;
}

// The prefix sums are kept in double so a long recording with a DC offset keeps its precision.
std::vector<float> moving_average(const std::vector<float>& values, long taps) {
    const long n = static_cast<long>(values.size());
    const long half = taps / 2;
    std::vector<double> prefix(values.size() + 1, 0.0);
    for (long i = 1; i <= n; ++i)
        prefix[i] = prefix[i - 1] + values[i - 1];
    std::vector<float> out(values.size());
    for (long j = 0; j < n; ++j) {
        const long lo = std::max(0L, j - half);
        const long hi = std::min(n, j + half + 1);
        // Dividing by the values really covered keeps both ends at full level. With taps 3, half
        // is 1: index 0 averages two values, an inner index three.
        out[j] = static_cast<float>((prefix[hi] - prefix[lo]) / static_cast<double>(hi - lo));
    }
    return out;
}

}  // namespace

std::vector<float> resample_to_16k_mono(std::span<const float> interleaved, std::uint32_t sample_rate,
                                        std::uint16_t channels) {
    std::vector<float> mono = down_mix(interleaved, channels);
    // A rate of zero has to leave here, since the ratio below is a divisor.
    if (sample_rate == kSpeechSampleRate || mono.empty() || sample_rate == 0) return mono;
    const double ratio = static_cast<double>(sample_rate) / kSpeechSampleRate;
    const long taps = std::lround(ratio);
    // Raising the rate needs no smoothing: 8,000 Hz gives ratio 0.5. 48,000 Hz gives ratio 3 and
    // taps 3.
    if (ratio > 1.0 && taps >= 2) mono = moving_average(mono, taps);
    const size_t n = mono.size();
    const auto m = static_cast<size_t>(std::llround(static_cast<double>(n) / ratio));
    std::vector<float> out(m);
    for (size_t i = 0; i < m; ++i) {
        const double pos = static_cast<double>(i) * ratio;
        const auto k = static_cast<size_t>(std::floor(pos));
        const float a = k < n ? mono[k] : 0.0f;
        // The last sample has no right neighbour, so it is held. At 44,100 Hz, output 1 sits at
        // 2.75625: sample 2 plus 0.75625 of the step to sample 3.
        const float b = k + 1 < n ? mono[k + 1] : a;
        out[i] = a + (b - a) * static_cast<float>(pos - static_cast<double>(k));
    }
    return out;
}

}  // namespace quorvel
