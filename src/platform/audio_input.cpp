// The audio-input layer on PortAudio (ALSA or PulseAudio underneath).
#include "platform/audio_input.h"

#include <portaudio.h>

#include <algorithm>

namespace quorvel {

namespace {

AppError pa_error(PaError code) {
    return make_app_error_owned(codes::kValidation, Pa_GetErrorText(code));
}

// Keeps the library initialised for as long as a host, device or stream needs it.
class PortAudioLibrary {
  public:
    static Result<std::shared_ptr<PortAudioLibrary>> acquire() {
        const PaError code = Pa_Initialize();
        if (code != paNoError) return pa_error(code);
        return std::shared_ptr<PortAudioLibrary>(new PortAudioLibrary());
    }
    ~PortAudioLibrary() { Pa_Terminate(); }

  private:
    PortAudioLibrary() = default;
};

class PortAudioStream final : public AudioInputStream {
  public:
    PortAudioStream(std::shared_ptr<PortAudioLibrary> library, AudioDataCallback on_data,
                    std::uint16_t channels)
        : library_(std::move(library)), on_data_(std::move(on_data)), channels_(channels) {}
    ~PortAudioStream() override {
        if (stream_) {
            Pa_StopStream(stream_);
            Pa_CloseStream(stream_);
        }
    }

    Status open(PaDeviceIndex device, const InputConfig& config) {
        PaStreamParameters input{};
        input.device = device;
        input.channelCount = config.channels;
        input.sampleFormat = paFloat32;
        input.suggestedLatency = Pa_GetDeviceInfo(device)->defaultLowInputLatency;
        const unsigned long frames =
            config.buffer_frames ? config.buffer_frames : paFramesPerBufferUnspecified;
        const PaError code = Pa_OpenStream(&stream_, &input, nullptr, config.sample_rate, frames, paNoFlag,
                                           &PortAudioStream::callback, this);
        if (code != paNoError) {
            stream_ = nullptr;
            return pa_error(code);
        }
        return ok_status();
    }

    Status start() override {
        const PaError code = Pa_StartStream(stream_);
        if (code != paNoError) return pa_error(code);
        return ok_status();
    }

  private:
    static int callback(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
                        PaStreamCallbackFlags, void* self) {
        auto* stream = static_cast<PortAudioStream*>(self);
        if (input) stream->on_data_(input, frames * stream->channels_);
        return paContinue;
    }

    std::shared_ptr<PortAudioLibrary> library_;
    AudioDataCallback on_data_;
    std::uint16_t channels_;
    PaStream* stream_ = nullptr;
};

class PortAudioDevice final : public AudioInputDevice {
  public:
    PortAudioDevice(std::shared_ptr<PortAudioLibrary> library, PaDeviceIndex index)
        : library_(std::move(library)), index_(index) {}

    Result<InputConfig> default_input_config() override {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(index_);
        if (!info || info->maxInputChannels < 1)
            return make_app_error(codes::kValidation, "the device has no input channels");
        InputConfig config;
        // Devices such as ALSA's "default" offer dozens of channels; speech needs one or two.
        config.channels = static_cast<std::uint16_t>(std::min(info->maxInputChannels, 2));
        config.sample_rate = static_cast<std::uint32_t>(info->defaultSampleRate);
        config.format = SampleFormat::F32;
        return config;
    }

    // PortAudio reports stream errors through the return codes only, so `on_error` is never called.
    Result<std::unique_ptr<AudioInputStream>> build_input_stream(const InputConfig& config,
                                                                 AudioDataCallback on_data,
                                                                 AudioErrorCallback) override {
        if (config.format != SampleFormat::F32)
            return make_app_error(codes::kValidation, "only 32-bit float streams are offered");
        auto stream = std::make_unique<PortAudioStream>(library_, std::move(on_data), config.channels);
        QV_TRY_STATUS(stream->open(index_, config));
        return std::unique_ptr<AudioInputStream>(std::move(stream));
    }

  private:
    std::shared_ptr<PortAudioLibrary> library_;
    PaDeviceIndex index_;
};

class PortAudioHost final : public AudioHost {
  public:
    std::unique_ptr<AudioInputDevice> default_input_device() override {
        auto library = PortAudioLibrary::acquire();
        if (!library.ok()) return nullptr;
        const PaDeviceIndex index = Pa_GetDefaultInputDevice();
        if (index == paNoDevice) return nullptr;
        return std::make_unique<PortAudioDevice>(std::move(library).value(), index);
    }
};

}  // namespace

std::string_view sample_format_name(SampleFormat format) {
    switch (format) {
        case SampleFormat::I8:
            return "I8";
        case SampleFormat::I16:
            return "I16";
        case SampleFormat::I24:
            return "I24";
        case SampleFormat::I32:
            return "I32";
        case SampleFormat::I64:
            return "I64";
        case SampleFormat::U8:
            return "U8";
        case SampleFormat::U16:
            return "U16";
        case SampleFormat::U24:
            return "U24";
        case SampleFormat::U32:
            return "U32";
        case SampleFormat::U64:
            return "U64";
        case SampleFormat::F32:
            return "F32";
        case SampleFormat::F64:
            return "F64";
    }
    return "unknown";
}

std::shared_ptr<AudioHost> make_portaudio_host() {
    return std::make_shared<PortAudioHost>();
}

}  // namespace quorvel
