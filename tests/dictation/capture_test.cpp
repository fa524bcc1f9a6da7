// Microphone capture on the WAV-playing device: sample formats and their conversion, refused formats,
// devices that are missing, fail or never open, one recording at a time, the cap, and the resampler.
#include "inference/stt/capture/capture.h"
#include "inference/stt/capture/resample.h"
#include "support/speech_audio.h"
#include "support/temp_dir.h"
#include "support/wav_audio_host.h"

#include <gtest/gtest.h>

#include <thread>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::WavAudioHost;
using testing::WavDeviceOptions;
using testing::WavSpec;

// Checks audio from the raw device sample to the 16 kHz mono list a recording returns. The first
// tests feed plain arrays to the converters and the resampler, where each expected value can be
// worked out by hand. The CaptureTest cases then write a WAV file, play it through a WavAudioHost
// given to a CaptureSupervisor, and go through start, read, and stop or discard. A successful
// start returns the id that later calls can use to name that recording.
TEST(SampleConversionTest, SixteenBitValuesBecomeFloatsAroundZero) {
    SampleBuffer buffer;
    const std::int16_t signed_values[] = {-32768, 16384, 0, 32767};
    append_i16_samples(buffer, signed_values, 4);
    // Signed values are divided by 32768, so 16384 gives 0.5 and 32767 stays just under 1.
    // Unsigned ones first have 32768 taken off: 49152 becomes 16384, then 0.5.
    const std::uint16_t unsigned_values[] = {0, 32768, 49152};
    append_u16_samples(buffer, unsigned_values, 3);
    const float floats[] = {0.25f, -2.0f};
    append_f32_samples(buffer, floats, 2);
    EXPECT_EQ(buffer.values,
              (std::vector<float>{-1.0f, 0.5f, 0.0f, 32767.0f / 32768.0f, -1.0f, 0.0f, 0.5f, 0.25f, -2.0f}));
}

TEST(ResampleTest, SixteenKilohertzMonoAndEmptyInputComeBackUnchanged) {
    const std::vector<float> mono = {0.1f, -0.2f, 0.3f};
    EXPECT_EQ(resample_to_16k_mono(mono, 16000, 1), mono);
    EXPECT_TRUE(resample_to_16k_mono({}, 48000, 2).empty());
    // At 16 kHz only the channels are merged: (1 + 3) / 2 = 2 and (-1 + 1) / 2 = 0.
    EXPECT_EQ(resample_to_16k_mono(std::vector<float>{1.0f, 3.0f, -1.0f, 1.0f}, 16000, 2),
              (std::vector<float>{2.0f, 0.0f}));
}

TEST(ResampleTest, StereoAt48kIsAveragedOverThreeThenTakesEveryThirdValue) {
    std::vector<float> stereo;
    for (int i = 0; i < 48000; ++i) {
        // Both channels carry the same value, so averaging them leaves i % 7 and the expectations
        // below show the filter alone.
        stereo.push_back(static_cast<float>(i % 7));
        stereo.push_back(static_cast<float>(i % 7));
    }
    auto out = resample_to_16k_mono(stereo, 48000, 2);
    ASSERT_EQ(out.size(), 16000u);
    EXPECT_FLOAT_EQ(out[0], (0.0f + 1.0f) / 2);         // the first value averages two
    EXPECT_FLOAT_EQ(out[1], (2.0f + 3.0f + 4.0f) / 3);  // index 3: itself and a neighbour on each side
    EXPECT_FLOAT_EQ(out[2], (5.0f + 6.0f + 0.0f) / 3);  // index 6
}

TEST(ResampleTest, RatesFilterAndInterpolateAsTheirRatioSays) {
    struct Case {
        std::uint32_t rate;
        size_t n;
        // out_size is n * 16000 / rate, so 441 * 16000 / 44100 = 160. The second output lies at
        // input position rate / 16000, which is 2.75625 for 44100, and on a ramp the value equals
        // the position.
        size_t out_size;
        float second;  // output[1] for the input 0, 1, 2, ... (a ramp is unchanged by a centred average)
    };
    // clang-format off
    const Case cases[] = {
        {48000, 300, 100, 3.0f},
        {44100, 441, 160, 2.75625f},
        {32000, 100, 50, 2.0f},
        {96000, 600, 100, 6.0f},
        {22050, 2205, 1600, 1.378125f},
        {8000, 10, 20, 0.5f},
    };
    // clang-format on
    for (const Case& c : cases) {
        std::vector<float> ramp(c.n);
        for (size_t i = 0; i < c.n; ++i)
            ramp[i] = static_cast<float>(i);
        auto out = resample_to_16k_mono(ramp, c.rate, 1);
        ASSERT_EQ(out.size(), c.out_size) << c.rate;
        EXPECT_NEAR(out[1], c.second, 1e-4) << c.rate;
    }
    // Upsampling halves every step and repeats the last value.
    EXPECT_EQ(resample_to_16k_mono(std::vector<float>{0.0f, 2.0f, 4.0f}, 8000, 1),
              (std::vector<float>{0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 4.0f}));
    // Moving averages of 3 (44.1 kHz) and 7 (96 kHz) values show at a spike.
    std::vector<float> spike(21, 0.0f);
    spike[10] = 21.0f;
    // Output 2 reads input 12 because the step is 6, and its window of 7 covers 9 to 15, which
    // takes in the spike at 10.
    EXPECT_FLOAT_EQ(resample_to_16k_mono(spike, 96000, 1)[2], 3.0f);  // index 12: 21 / 7
    std::vector<float> spike44(441, 0.0f);
    spike44[11] = 3.0f;
    // Output 4 lies between inputs 11 and 12. Both of their three-value windows contain the spike,
    // so both averages are 1 and interpolating between them keeps 1.
    EXPECT_FLOAT_EQ(resample_to_16k_mono(spike44, 44100, 1)[4], 1.0f);  // position 11.025: 3 / 3
}

class CaptureTest : public ::testing::Test {
  protected:
    fs::path speech(const std::string& name, const WavSpec& spec) {
        auto path = dir_ / name;
        testing::write_speech_wav(path, "hello there", 0.1, 0.1, spec);
        return path;
    }
    // Plays the whole file (fast), then stops; the expected samples are the file's, converted.
    void expect_recording_of(const fs::path& file, WavDeviceOptions options) {
        options.files = {file};
        options.speed = 20;
        // The comparison below is exact, so the device must add no silence after the file.
        options.silence_after = false;
        auto host = std::make_shared<WavAudioHost>(options);
        CaptureSupervisor supervisor;
        supervisor.host = host;
        // ASSERT leaves only this helper when it fails; the calling test carries on with its next
        // line.
        ASSERT_TRUE(start_capture(supervisor).ok());
        const auto raw = testing::read_wav_samples(file);
        // Rate and channel count are fixed here, so callers must pass 48 kHz stereo files.
        const auto expected_size = resample_to_16k_mono(raw, 48000, 2).size();
        // Waits up to 5 seconds for the full file to arrive, since stopping sooner would cut it
        // short. The id is 1 because this is the first recording of a new supervisor.
        for (int i = 0; i < 500 && read_running_capture(supervisor, 1).size() < expected_size; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        auto got = stop_capture(supervisor);
        ASSERT_TRUE(got.ok()) << got.error().message;
        EXPECT_EQ(got.value(), resample_to_16k_mono(raw, 48000, 2)) << file;
        EXPECT_EQ(host->streams_running(), 0);
    }

    testing::TempDir dir_;
};

TEST_F(CaptureTest, SignedUnsignedAndFloatDevicesRecordTheSameConvertedSamples) {
    const auto i16 = speech("i16.wav", {48000, 2, "signed-integer", 16});
    expect_recording_of(i16, {});
    // The device offers the signed file as unsigned samples while the expectation still comes from
    // the file, so the conversion has to give back the same values.
    expect_recording_of(i16, {.files = {}, .present_as = SampleFormat::U16});
    expect_recording_of(speech("f32.wav", {48000, 2, "floating-point", 32}), {});
}

TEST_F(CaptureTest, DevicesThatCannotRecordLeaveTheSupervisorEmpty) {
    const auto i32 = speech("i32.wav", {16000, 1, "signed-integer", 32});
    const auto i16 = speech("i16.wav", {16000, 1, "signed-integer", 16});
    struct Case {
        WavDeviceOptions options;
        std::string message;
    };
    // clang-format off
    const Case cases[] = {
        {{.files = {i32}, .present_as = {}}, "This microphone uses an audio format Quorvel can't read yet (I32)."},
        {{.files = {i16}, .present_as = SampleFormat::U8}, "This microphone uses an audio format Quorvel can't read yet (U8)."},
        {{.files = {i16}, .no_device = true}, "No microphone was found. Check your audio input device."},
        {{.files = {i16}, .config_error = "busy"}, "Couldn't open the microphone: busy"},
        {{.files = {i16}, .build_error = "bad rate"}, "Couldn't open the microphone stream: bad rate"},
        {{.files = {i16}, .start_error = "denied"}, "Couldn't start the microphone: denied"},
        {{.files = {dir_ / "missing.wav"}}, "Couldn't start the microphone. Check it's connected and Quorvel has permission."},
    };
    // clang-format on
    for (const Case& c : cases) {
        auto host = std::make_shared<WavAudioHost>(c.options);
        CaptureSupervisor supervisor;
        supervisor.host = host;
        auto started = start_capture(supervisor);
        ASSERT_FALSE(started.ok()) << c.message;
        EXPECT_EQ(started.error(), make_app_error(codes::kValidation, c.message));
        // The same answer as if nothing had been started: a failed start must not leave the
        // supervisor occupied, or the next start would be refused.
        EXPECT_EQ(stop_capture(supervisor).error().message, "Not currently recording.");
        EXPECT_EQ(host->streams_running(), 0);
    }
}

TEST_F(CaptureTest, ADeviceThatNeverOpensTimesOutAndIsClosedOnceItAnswers) {
    auto host =
        std::make_shared<WavAudioHost>(WavDeviceOptions{.files = {speech("a.wav", {})}, .never_opens = true});
    CaptureSupervisor supervisor;
    supervisor.host = host;
    supervisor.start_timeout = std::chrono::milliseconds(200);
    auto started = start_capture(supervisor);
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error().message.rfind("Couldn't start the microphone: ", 0), 0u)
        << started.error().message;
    EXPECT_EQ(stop_capture(supervisor).error().message, "Not currently recording.");
    host->release();
    // Waits for the late stream to have started as well as ended. Looking only for zero running
    // streams would pass at once, before the device had answered.
    for (int i = 0; i < 200 && (host->streams_started() == 0 || host->streams_running() > 0); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(host->streams_running(), 0);
}

TEST_F(CaptureTest, OneRecordingAtATimeEachWithItsOwnId) {
    auto host = std::make_shared<WavAudioHost>(WavDeviceOptions{.files = {speech("a.wav", {})}, .speed = 4});
    CaptureSupervisor supervisor;
    supervisor.host = host;
    discard_capture(supervisor);  // nothing recording: nothing happens
    auto first = start_capture(supervisor);
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(start_capture(supervisor).error(), make_app_error(codes::kValidation, "Already recording."));
    EXPECT_TRUE(capture_running(supervisor, first.value()));
    // An id that does not match the running recording stops nothing, so a caller holding an
    // outdated id cannot end another's recording.
    EXPECT_EQ(stop_capture(supervisor, first.value() + 1).error().message, "Not currently recording.");
    discard_capture(supervisor, first.value() + 1);
    EXPECT_TRUE(capture_running(supervisor, first.value()));
    discard_capture(supervisor);
    EXPECT_FALSE(capture_running(supervisor, first.value()));
    EXPECT_TRUE(read_running_capture(supervisor, first.value()).empty());

    auto second = start_capture(supervisor);
    ASSERT_TRUE(second.ok());
    // A new id each time keeps the first id from reaching the second recording, as the empty read
    // below shows.
    EXPECT_NE(second.value(), first.value());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(read_running_capture(supervisor, second.value()).empty());
    EXPECT_TRUE(read_running_capture(supervisor, first.value()).empty());
    EXPECT_TRUE(stop_capture(supervisor, second.value()).ok());
    EXPECT_EQ(host->streams_running(), 0);
}

TEST_F(CaptureTest, ARecordingStopsGrowingAtTheCapAndKeepsItsSamples) {
    auto host = std::make_shared<WavAudioHost>(
        WavDeviceOptions{.files = {speech("a.wav", {48000, 1, "signed-integer", 16})}, .speed = 80});
    CaptureSupervisor supervisor;
    supervisor.host = host;
    auto id = start_capture(supervisor);
    ASSERT_TRUE(id.ok());
    // Nothing calls stop_capture here: the stream has to end by itself. The wait is at most 10
    // seconds, which at 80 times normal speed covers 800 seconds of audio.
    for (int i = 0; i < 1000 && host->streams_running() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(host->streams_running(), 0) << "the stream was not stopped at the cap";
    EXPECT_TRUE(capture_running(supervisor, id.value()));  // still present until stopped
    // Stopped means no longer growing; how far past the cap it got depends on when the capture thread
    // last looked, which a loaded machine stretches.
    const std::size_t held = read_running_capture(supervisor, id.value()).size();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(read_running_capture(supervisor, id.value()).size(), held);
    auto samples = stop_capture(supervisor);
    ASSERT_TRUE(samples.ok());
    EXPECT_EQ(samples.value().size(), held);
    // The cap counts device frames at 48 kHz and the result is at 16 kHz, hence the division by 3.
    // The upper bound allows a quarter more for samples that came in before the stream was
    // stopped.
    EXPECT_GE(samples.value().size(), kCaptureCapFrames / 3);
    EXPECT_LT(samples.value().size(), kCaptureCapFrames / 3 * 5 / 4);
}

// The machine's own input through PortAudio: a recording in F32, or one of the start errors.
TEST(PortAudioCaptureTest, TheDefaultInputRecordsOrSaysWhyNot) {
    // No host is set, so the supervisor uses the machine's own input. A machine without a
    // microphone passes too, as long as the error is one of the known kinds.
    CaptureSupervisor supervisor;
    auto started = start_capture(supervisor);
    if (!started.ok()) {
        EXPECT_EQ(started.error().code, codes::kValidation);
        const std::string& message = started.error().message;
        EXPECT_TRUE(message == "No microphone was found. Check your audio input device." ||
                    message.rfind("Couldn't ", 0) == 0)
            << message;
        EXPECT_EQ(stop_capture(supervisor).error().message, "Not currently recording.");
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(stop_capture(supervisor).ok());
}

}  // namespace
}  // namespace quorvel
