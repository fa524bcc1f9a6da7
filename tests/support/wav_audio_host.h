// A microphone for tests: an audio host whose default device plays WAV files (read with libsndfile) at
// their own rate, channel count and sample format, then keeps delivering silence like a live device.
// It can also have no device, present its data under another format, fail a step, or never open.
#pragma once

#include "platform/audio_input.h"

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::testing {

struct WavDeviceOptions {
    std::vector<std::filesystem::path> files;  // played one after another; all of one rate and format
    // Report this format: U16 offsets 16-bit data by 32768; any other (I32, ...) only changes the report.
    std::optional<SampleFormat> present_as{};
    double speed = 1.0;         // blocks arrive this many times faster than real time
    bool silence_after = true;  // keep delivering silence once the files are played
    bool no_device = false;
    bool never_opens = false;  // building the stream waits until release()
    std::optional<std::string> config_error{}, build_error{}, start_error{};
};

class WavAudioHost : public AudioHost {
  public:
    explicit WavAudioHost(WavDeviceOptions options);
    std::unique_ptr<AudioInputDevice> default_input_device() override;
    // Lets a device that never opens go on.
    void release();
    // How many streams were started and how many are still running.
    int streams_started() const;
    int streams_running() const;

    struct Shared {
        std::mutex mutex;
        std::condition_variable released_cv;
        bool released = false;
        int started = 0;
        int running = 0;
    };

  private:
    WavDeviceOptions options_;
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace quorvel::testing
