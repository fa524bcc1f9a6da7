// Test speech: WAV files of espeak-ng speech between silences, converted by sox to the rate, channels and
// sample encoding a test needs, and the Silero voice-detector model the build unpacked.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quorvel::testing {

struct WavSpec {
    unsigned rate = 16000;
    unsigned channels = 1;
    std::string encoding = "signed-integer";  // sox's -e: signed-integer, unsigned-integer, floating-point
    unsigned bits = 16;
};

// `text` spoken, with `before` and `after` seconds of silence around it. Throws when a tool fails.
void write_speech_wav(const std::filesystem::path& out, const std::string& text, double before, double after,
                      const WavSpec& spec = {});
void write_silence_wav(const std::filesystem::path& out, double seconds, const WavSpec& spec = {});

// Every sample of a WAV file as floats, channels interleaved.
std::vector<float> read_wav_samples(const std::filesystem::path& path);

std::filesystem::path silero_vad_model_path();

}  // namespace quorvel::testing
