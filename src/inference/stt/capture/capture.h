// Microphone capture for voice input: the one running recording (`CaptureSupervisor`), started on a
// thread of its own ("quorvel-mic") that opens the default input device, appends its samples as floats
// to a shared buffer and stops by itself at the cap; stopped for its samples as 16,000 Hz mono, or
// discarded. Every failure is VALIDATION_ERROR with the message the function names.
#pragma once

#include "core/app_error.h"
#include "inference/guarded_slot.h"
#include "platform/audio_input.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace quorvel {

// The capture thread stops the stream once channels × this many values have arrived (100 s at 48 kHz).
inline constexpr std::size_t kCaptureCapFrames = 4800000;

// The device's interleaved samples as floats, in arrival order.
struct SampleBuffer {
    std::mutex mutex;
    std::vector<float> values;
};

// The data callbacks: each takes the buffer's lock once and appends the whole block.
void append_f32_samples(SampleBuffer& buffer, const float* samples, std::size_t count);
void append_i16_samples(SampleBuffer& buffer, const std::int16_t* samples, std::size_t count);  // x / 32768
void append_u16_samples(SampleBuffer& buffer, const std::uint16_t* samples,
                        std::size_t count);  // (x - 32768) / 32768

struct ActiveCapture {
    std::uint64_t id = 0;  // tells one recording from the next
    std::shared_ptr<std::atomic<bool>> stop;
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> failed;  // the thread ended by an exception
    std::shared_ptr<SampleBuffer> samples;
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 0;
};

struct CaptureSlot {
    std::optional<ActiveCapture> active;
    std::uint64_t last_id = 0;
};

// The application-wide recording state (argument key "capture").
struct CaptureSupervisor {
    // Null: PortAudio's default device, opened afresh for each recording.
    std::shared_ptr<AudioHost> host;
    // How long start_capture waits for the device to open.
    std::chrono::milliseconds start_timeout{5000};
    GuardedSlot<CaptureSlot> slot;
};

// Opens the device and starts recording, answering the recording's id once the device reports it is
// open. "Voice input was interrupted." (poisoned lock), "Already recording.", "Couldn't start audio
// capture: {}" (no thread), the device's own report ("No microphone was found. Check your audio input
// device.", "Couldn't open the microphone: {}", "This microphone uses an audio format Quorvel can't read
// yet ({}).", "Couldn't open the microphone stream: {}", "Couldn't start the microphone: {}"), "Couldn't
// start the microphone: {}" when no report arrives within the start timeout, or "Couldn't start the
// microphone. Check it's connected and Quorvel has permission." when the thread ends without one.
Result<std::uint64_t> start_capture(CaptureSupervisor& supervisor);

// Ends the recording (only the one of `only_id` when given) and answers its samples as 16,000 Hz mono.
// "Voice input was interrupted.", "Not currently recording.", "The microphone stopped unexpectedly.".
Result<std::vector<float>> stop_capture(CaptureSupervisor& supervisor,
                                        std::optional<std::uint64_t> only_id = {});

// Ends the recording (only the one of `only_id` when given) and drops its samples; never fails. True
// when there was such a recording.
bool discard_capture(CaptureSupervisor& supervisor, std::optional<std::uint64_t> only_id = {});

// Whether the recording of `id` is the one present.
bool capture_running(CaptureSupervisor& supervisor, std::uint64_t id);

// A copy of everything the recording of `id` holds so far, as 16,000 Hz mono, leaving it in place;
// empty when that recording is gone or a lock is poisoned.
std::vector<float> read_running_capture(CaptureSupervisor& supervisor, std::uint64_t id);

}  // namespace quorvel
