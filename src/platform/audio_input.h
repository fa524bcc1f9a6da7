// The audio-input layer speech capture records through: the default input device, its default input
// configuration, and an input stream that hands blocks of interleaved samples to a data callback on the
// layer's own thread. Dropping a stream stops it. Failures carry the layer's own description.
#pragma once

#include "core/app_error.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace quorvel {

enum class SampleFormat { I8, I16, I24, I32, I64, U8, U16, U24, U32, U64, F32, F64 };

// "I16", "F32", ...
std::string_view sample_format_name(SampleFormat format);

struct InputConfig {
    std::uint16_t channels = 1;
    std::uint32_t sample_rate = 16000;
    SampleFormat format = SampleFormat::F32;
    std::uint32_t buffer_frames = 0;  // the device's default buffer size; 0 lets the layer choose
};

// One block of interleaved samples in the stream's format: `count` values (frames × channels).
using AudioDataCallback = std::function<void(const void* samples, std::size_t count)>;
using AudioErrorCallback = std::function<void(const std::string& description)>;

class AudioInputStream {
  public:
    virtual ~AudioInputStream() = default;  // stops the stream and ends its thread
    virtual Status start() = 0;
};

class AudioInputDevice {
  public:
    virtual ~AudioInputDevice() = default;
    virtual Result<InputConfig> default_input_config() = 0;
    virtual Result<std::unique_ptr<AudioInputStream>> build_input_stream(const InputConfig& config,
                                                                         AudioDataCallback on_data,
                                                                         AudioErrorCallback on_error) = 0;
};

class AudioHost {
  public:
    virtual ~AudioHost() = default;
    // Nothing when the machine has no input device.
    virtual std::unique_ptr<AudioInputDevice> default_input_device() = 0;
};

// PortAudio's default input device. PortAudio converts the device's own format, so the configuration
// it reports is always F32, with at most two channels.
std::shared_ptr<AudioHost> make_portaudio_host();

}  // namespace quorvel
