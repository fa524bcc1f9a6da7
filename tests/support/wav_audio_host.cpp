// The WAV-playing test microphone.
#include "support/wav_audio_host.h"

#include <sndfile.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace quorvel::testing {

namespace {

struct Recording {
    InputConfig config;
    std::vector<unsigned char> bytes;  // interleaved samples in config.format
    std::size_t sample_size = 2;
};

SampleFormat format_of(int subtype) {
    switch (subtype) {
        case SF_FORMAT_PCM_S8:
            return SampleFormat::I8;
        case SF_FORMAT_PCM_U8:
            return SampleFormat::U8;
        case SF_FORMAT_PCM_16:
            return SampleFormat::I16;
        case SF_FORMAT_PCM_24:
            return SampleFormat::I24;
        case SF_FORMAT_PCM_32:
            return SampleFormat::I32;
        case SF_FORMAT_DOUBLE:
            return SampleFormat::F64;
        default:
            return SampleFormat::F32;
    }
}

template <typename T>
void append_values(std::vector<unsigned char>& bytes, const std::vector<T>& values) {
    const auto* raw = reinterpret_cast<const unsigned char*>(values.data());
    bytes.insert(bytes.end(), raw, raw + values.size() * sizeof(T));
}

Recording load(const WavDeviceOptions& options) {
    Recording out;
    bool first = true;
    for (const auto& path : options.files) {
        SF_INFO info{};
        SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
        if (!file) throw std::runtime_error("cannot read " + path.string() + ": " + sf_strerror(nullptr));
        const SampleFormat format = format_of(info.format & SF_FORMAT_SUBMASK);
        if (first) {
            out.config.channels = static_cast<std::uint16_t>(info.channels);
            out.config.sample_rate = static_cast<std::uint32_t>(info.samplerate);
            out.config.format = format;
            first = false;
        }
        const auto count = static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels);
        if (format == SampleFormat::I16) {
            std::vector<short> values(count);
            sf_read_short(file, values.data(), static_cast<sf_count_t>(count));
            if (options.present_as == SampleFormat::U16) {
                std::vector<std::uint16_t> shifted(count);
                for (std::size_t i = 0; i < count; ++i)
                    shifted[i] = static_cast<std::uint16_t>(values[i] + 32768);
                append_values(out.bytes, shifted);
            } else {
                append_values(out.bytes, values);
            }
            out.sample_size = 2;
        } else if (format == SampleFormat::I32) {
            std::vector<int> values(count);
            sf_read_int(file, values.data(), static_cast<sf_count_t>(count));
            append_values(out.bytes, values);
            out.sample_size = 4;
        } else {
            std::vector<float> values(count);
            sf_read_float(file, values.data(), static_cast<sf_count_t>(count));
            append_values(out.bytes, values);
            out.config.format = SampleFormat::F32;
            out.sample_size = 4;
        }
        sf_close(file);
    }
    if (options.present_as) out.config.format = *options.present_as;
    return out;
}

class WavStream final : public AudioInputStream {
  public:
    WavStream(std::shared_ptr<const Recording> recording, const WavDeviceOptions& options,
              std::shared_ptr<WavAudioHost::Shared> shared, AudioDataCallback on_data)
        : recording_(std::move(recording)),
          options_(options),
          shared_(std::move(shared)),
          on_data_(std::move(on_data)) {}
    ~WavStream() override {
        stopping_ = true;
        if (thread_.joinable()) {
            thread_.join();
            std::lock_guard lock(shared_->mutex);
            --shared_->running;
        }
    }

    Status start() override {
        if (options_.start_error) return make_app_error(codes::kValidation, *options_.start_error);
        {
            std::lock_guard lock(shared_->mutex);
            ++shared_->started;
            ++shared_->running;
        }
        thread_ = std::thread([this] { play(); });
        return ok_status();
    }

  private:
    void play() {
        const Recording& r = *recording_;
        const std::size_t channels = r.config.channels;
        const std::size_t block_frames = std::max<std::size_t>(1, r.config.sample_rate / 100);
        const std::size_t block_bytes = block_frames * channels * r.sample_size;
        const auto period = std::chrono::duration<double>(0.01 / options_.speed);
        std::vector<unsigned char> silence(block_bytes, 0);
        if (r.config.format == SampleFormat::U16)
            for (std::size_t i = 0; i + 1 < silence.size(); i += 2)
                silence[i + 1] = 0x80;  // 32768, little-endian
        std::size_t offset = 0;
        auto next = std::chrono::steady_clock::now();
        while (!stopping_) {
            if (offset < r.bytes.size()) {
                const std::size_t n = std::min(block_bytes, r.bytes.size() - offset);
                on_data_(r.bytes.data() + offset, n / r.sample_size);
                offset += n;
            } else if (options_.silence_after) {
                on_data_(silence.data(), block_frames * channels);
            }
            next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
            std::this_thread::sleep_until(next);
        }
    }

    std::shared_ptr<const Recording> recording_;
    WavDeviceOptions options_;
    std::shared_ptr<WavAudioHost::Shared> shared_;
    AudioDataCallback on_data_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

class WavDevice final : public AudioInputDevice {
  public:
    WavDevice(WavDeviceOptions options, std::shared_ptr<WavAudioHost::Shared> shared)
        : options_(std::move(options)),
          shared_(std::move(shared)),
          recording_(std::make_shared<Recording>(load(options_))) {}

    Result<InputConfig> default_input_config() override {
        if (options_.config_error) return make_app_error(codes::kValidation, *options_.config_error);
        return recording_->config;
    }

    Result<std::unique_ptr<AudioInputStream>> build_input_stream(const InputConfig&,
                                                                 AudioDataCallback on_data,
                                                                 AudioErrorCallback) override {
        if (options_.never_opens) {
            std::unique_lock lock(shared_->mutex);
            shared_->released_cv.wait(lock, [&] { return shared_->released; });
        }
        if (options_.build_error) return make_app_error(codes::kValidation, *options_.build_error);
        return std::unique_ptr<AudioInputStream>(
            std::make_unique<WavStream>(recording_, options_, shared_, std::move(on_data)));
    }

  private:
    WavDeviceOptions options_;
    std::shared_ptr<WavAudioHost::Shared> shared_;
    std::shared_ptr<const Recording> recording_;
};

}  // namespace

WavAudioHost::WavAudioHost(WavDeviceOptions options) : options_(std::move(options)) {}

std::unique_ptr<AudioInputDevice> WavAudioHost::default_input_device() {
    if (options_.no_device) return nullptr;
    return std::make_unique<WavDevice>(options_, shared_);
}

void WavAudioHost::release() {
    std::lock_guard lock(shared_->mutex);
    shared_->released = true;
    shared_->released_cv.notify_all();
}

int WavAudioHost::streams_started() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->started;
}

int WavAudioHost::streams_running() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->running;
}

}  // namespace quorvel::testing
