// espeak-ng and sox behind the test-speech helpers.
#include "support/speech_audio.h"

#include <sndfile.h>

#include <cstdlib>
#include <stdexcept>

namespace quorvel::testing {

namespace {

// Builds shell commands for espeak-ng and sox to make WAV files, and reads samples back through
// libsndfile. Paths and spoken text go through quoted before they join a command, and run turns a
// non-zero exit into an exception. Speech takes two commands, since sox converts and pads the file
// espeak-ng wrote; silence needs sox alone.
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        // A single quote cannot stand inside single quotes, so it closes the string, adds an
        // escaped quote and reopens: it's becomes 'it'\''s'.
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// The tools' own output is discarded, so the exception's command is the only clue to a failure.
void run(const std::string& command) {
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0)
        throw std::runtime_error("test audio tool failed: " + command);
}

std::string format_options(const WavSpec& spec) {
    return "-r " + std::to_string(spec.rate) + " -c " + std::to_string(spec.channels) + " -e " +
           spec.encoding + " -b " + std::to_string(spec.bits);
}

}  // namespace

void write_speech_wav(const std::filesystem::path& out, const std::string& text, double before, double after,
                      const WavSpec& spec) {
    const std::string voice = out.string() + ".voice.wav";
    run("espeak-ng -w " + quoted(voice) + " " + quoted(text));
    run("sox " + quoted(voice) + " " + format_options(spec) + " " + quoted(out.string()) + " pad " +
        std::to_string(before) + " " + std::to_string(after));
    std::filesystem::remove(voice);
}

// With -n sox has no input file and the format options describe the output; trim ends the
// otherwise endless silence.
void write_silence_wav(const std::filesystem::path& out, double seconds, const WavSpec& spec) {
    run("sox -n " + format_options(spec) + " " + quoted(out.string()) + " trim 0 " + std::to_string(seconds));
}

std::vector<float> read_wav_samples(const std::filesystem::path& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) throw std::runtime_error("cannot read " + path.string());
    // A frame holds one sample per channel, and sf_read_float counts samples, not frames.
    std::vector<float> values(static_cast<std::size_t>(info.frames) *
                              static_cast<std::size_t>(info.channels));
    sf_read_float(file, values.data(), static_cast<sf_count_t>(values.size()));
    sf_close(file);
    return values;
}

std::filesystem::path silero_vad_model_path() {
    return QUORVEL_SILERO_VAD_MODEL;
}

}  // namespace quorvel::testing
