// The capture thread and the start, stop, discard and read operations on the supervisor.
#include "inference/stt/capture/capture.h"

#include "inference/stt/capture/resample.h"

#include <pthread.h>

#include <cstdio>
#include <future>
#include <string>
#include <system_error>

namespace quorvel {

namespace {

// Records the microphone on a dedicated thread that owns the device and stream, while callers
// share a slot holding at most one capture. start_capture waits for the thread's single report
// before filling the slot; the stream's callback appends floats to a buffer guarded by its own
// mutex. Stopping or discarding empties the slot, raises the stop flag and joins the thread.
// Stopping and reading both resample the values to 16 kHz mono. Where both locks are held, the
// slot's is taken before the buffer's.
struct StartReport {
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 0;
};

AppError capture_error(std::string message) {
    return make_app_error_owned(codes::kValidation, std::move(message));
}

// Each callback holds its own share of the buffer, so the samples outlive the stream that writes
// them. An unsupported format fails here, before a stream is built.
Result<AudioDataCallback> data_callback_for(SampleFormat format, std::shared_ptr<SampleBuffer> buffer) {
    switch (format) {
        case SampleFormat::F32:
            return AudioDataCallback([buffer](const void* data, std::size_t count) {
                append_f32_samples(*buffer, static_cast<const float*>(data), count);
            });
        case SampleFormat::I16:
            return AudioDataCallback([buffer](const void* data, std::size_t count) {
                append_i16_samples(*buffer, static_cast<const std::int16_t*>(data), count);
            });
        case SampleFormat::U16:
            return AudioDataCallback([buffer](const void* data, std::size_t count) {
                append_u16_samples(*buffer, static_cast<const std::uint16_t*>(data), count);
            });
        default:
            return capture_error("This microphone uses an audio format Quorvel can't read yet (" +
                                 std::string(sample_format_name(format)) + ").");
    }
}

std::size_t buffered_values(SampleBuffer& buffer) {
    std::lock_guard lock(buffer.mutex);
    return buffer.values.size();
}

// Opens the device, reports the outcome once, then keeps the stream alive until stopped or full.
void run_capture_thread(const std::shared_ptr<AudioHost>& host,
                        const std::shared_ptr<std::atomic<bool>>& stop,
                        const std::shared_ptr<SampleBuffer>& samples,
                        std::promise<Result<StartReport>>& report) {
    // Each failure below answers the promise once and returns. Locals are destroyed in reverse
    // order, so the stream closes before the device it came from.
    auto device = host->default_input_device();
    if (!device) {
        report.set_value(capture_error("No microphone was found. Check your audio input device."));
        return;
    }
    auto config = device->default_input_config();
    if (!config.ok()) {
        report.set_value(capture_error("Couldn't open the microphone: " + config.error().message));
        return;
    }
    auto on_data = data_callback_for(config.value().format, samples);
    if (!on_data.ok()) {
        report.set_value(on_data.error());
        return;
    }
    auto on_error = [](const std::string& description) {
        std::fprintf(stderr, "[stt] microphone stream error: %s\n", description.c_str());
    };
    auto stream = device->build_input_stream(config.value(), std::move(on_data).value(), on_error);
    if (!stream.ok()) {
        report.set_value(capture_error("Couldn't open the microphone stream: " + stream.error().message));
        return;
    }
    if (auto started = stream.value()->start(); !started.ok()) {
        // Releases the stream before reporting, so it is already gone when the caller sees the
        // failure and perhaps tries again.
        stream.value().reset();
        report.set_value(capture_error("Couldn't start the microphone: " + started.error().message));
        return;
    }
    // The buffer holds interleaved values, not frames, so stereo input stops at twice
    // kCaptureCapFrames. The check runs about every 20 ms, so the buffer can end slightly above
    // the cap.
    const std::size_t cap = static_cast<std::size_t>(config.value().channels) * kCaptureCapFrames;
    report.set_value(StartReport{config.value().sample_rate, config.value().channels});
    while (!stop->load()) {
        // A full buffer closes the stream but leaves the slot occupied: the recording waits there
        // until it is stopped or discarded.
        if (buffered_values(*samples) >= cap) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Sets the stop flag and waits for the thread; true when it ended by an exception.
bool end_thread(ActiveCapture& capture) {
    // The join must come before reading the failed flag, since the thread may set it on its way
    // out. After it, the stream is closed as well.
    capture.stop->store(true);
    if (capture.thread.joinable()) capture.thread.join();
    return capture.failed->load();
}

// The caller must hold the slot lock. An only_id that differs from the active id leaves the slot
// alone, so a late request cannot end a newer recording.
std::optional<ActiveCapture> take_capture(CaptureSlot& slot, std::optional<std::uint64_t> only_id) {
    if (!slot.active || (only_id && slot.active->id != *only_id)) return std::nullopt;
    std::optional<ActiveCapture> taken = std::move(slot.active);
    // A moved-from optional still counts as holding a value; this reset is what frees the slot.
    slot.active.reset();
    return taken;
}

}  // namespace

void append_f32_samples(SampleBuffer& buffer, const float* samples, std::size_t count) {
    std::lock_guard lock(buffer.mutex);
    buffer.values.insert(buffer.values.end(), samples, samples + count);
}

void append_i16_samples(SampleBuffer& buffer, const std::int16_t* samples, std::size_t count) {
    std::lock_guard lock(buffer.mutex);
    // Scales to -1.0 up to just under 1.0: -32768 gives -1.0 and 16384 gives 0.5.
    for (std::size_t i = 0; i < count; ++i)
        buffer.values.push_back(static_cast<float>(samples[i]) / 32768.0f);
}

void append_u16_samples(SampleBuffer& buffer, const std::uint16_t* samples, std::size_t count) {
    std::lock_guard lock(buffer.mutex);
    // Unsigned silence sits at 32768, so the midpoint is subtracted first: 0 gives -1.0, 32768
    // gives 0.0 and 49152 gives 0.5.
    for (std::size_t i = 0; i < count; ++i)
        buffer.values.push_back((static_cast<float>(samples[i]) - 32768.0f) / 32768.0f);
}

Result<std::uint64_t> start_capture(CaptureSupervisor& supervisor) {
    // Held for the whole start, including the wait for the device, so two starts cannot both find
    // the slot empty.
    auto guard = supervisor.slot.lock();
    if (!guard) return capture_error("Voice input was interrupted.");
    CaptureSlot& slot = **guard;
    if (slot.active) return capture_error("Already recording.");

    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto failed = std::make_shared<std::atomic<bool>>(false);
    auto samples = std::make_shared<SampleBuffer>();
    auto report = std::make_shared<std::promise<Result<StartReport>>>();
    auto answer = report->get_future();
    std::shared_ptr<AudioHost> host = supervisor.host ? supervisor.host : make_portaudio_host();
    std::thread thread;
    try {
        thread = std::thread([host, stop, failed, samples, report] {
            pthread_setname_np(pthread_self(), "quorvel-mic");
            try {
                run_capture_thread(host, stop, samples, *report);
            } catch (...) {
                // An exception leaving a thread function would terminate the program, so it is
                // reduced to this flag, which end_thread reads.
                failed->store(true);
            }
            // Dropping the promise unanswered closes the report channel.
        });
    } catch (const std::system_error& e) {
        return capture_error(std::string("Couldn't start audio capture: ") + e.what());
    }
    // Leaves the thread with the last share of the promise. If it ends without answering, the wait
    // below wakes at once instead of running to the timeout.
    report.reset();

    if (answer.wait_for(supervisor.start_timeout) != std::future_status::ready) {
        // The thread keeps its own shares; once the device answers it sees the flag and closes it.
        stop->store(true);
        // Joining could block on the unresponsive device, and destroying a joinable thread would
        // terminate the program.
        thread.detach();
        return capture_error("Couldn't start the microphone: the audio device did not open within " +
                             std::to_string(supervisor.start_timeout.count() / 1000) + " seconds");
    }
    std::optional<Result<StartReport>> started;
    try {
        // Throws when the promise was dropped unanswered, which leaves started empty and selects
        // the general message below.
        started.emplace(answer.get());
    } catch (const std::future_error&) {
    }
    if (!started || !started->ok()) {
        thread.join();
        if (!started)
            return capture_error(
                "Couldn't start the microphone. Check it's connected and Quorvel has permission.");
        return started->error();
    }
    ActiveCapture capture;
    // Ids advance only on a successful start, so a failed one uses none up.
    capture.id = ++slot.last_id;
    capture.stop = std::move(stop);
    capture.thread = std::move(thread);
    capture.failed = std::move(failed);
    capture.samples = std::move(samples);
    capture.sample_rate = started->value().sample_rate;
    capture.channels = started->value().channels;
    slot.active = std::move(capture);
    return slot.last_id;
}

Result<std::vector<float>> stop_capture(CaptureSupervisor& supervisor, std::optional<std::uint64_t> only_id) {
    std::optional<ActiveCapture> capture;
    {
        // The lock covers only the taking. Joining and resampling happen after its release, so
        // other calls on the supervisor need not wait for them.
        auto guard = supervisor.slot.lock();
        if (!guard) return capture_error("Voice input was interrupted.");
        capture = take_capture(**guard, only_id);
    }
    if (!capture) return capture_error("Not currently recording.");
    if (end_thread(*capture)) return capture_error("The microphone stopped unexpectedly.");
    std::vector<float> values;
    {
        std::lock_guard lock(capture->samples->mutex);
        // The thread has been joined, so the values can be swapped out without a copy.
        values.swap(capture->samples->values);
    }
    return resample_to_16k_mono(values, capture->sample_rate, capture->channels);
}

bool discard_capture(CaptureSupervisor& supervisor, std::optional<std::uint64_t> only_id) {
    // Unlike stop_capture, this keeps the slot locked through the join, so a following start
    // cannot begin until this thread has ended.
    auto guard = supervisor.slot.lock();
    if (!guard) return false;
    auto capture = take_capture(**guard, only_id);
    if (!capture) return false;
    (void)end_thread(*capture);
    return true;
}

// Stays true for a capture whose thread has already ended, at the cap or by an exception, until it
// is taken from the slot.
bool capture_running(CaptureSupervisor& supervisor, std::uint64_t id) {
    auto guard = supervisor.slot.lock();
    return guard && (*guard)->active && (*guard)->active->id == id;
}

std::vector<float> read_running_capture(CaptureSupervisor& supervisor, std::uint64_t id) {
    auto guard = supervisor.slot.lock();
    if (!guard || !(*guard)->active || (*guard)->active->id != id) return {};
    const ActiveCapture& capture = *(*guard)->active;
    std::vector<float> copy;
    {
        // Only the copy is made under the buffer mutex, so the audio callback is not held up by
        // resampling. The original values stay, so each read covers the recording from its
        // beginning.
        std::lock_guard lock(capture.samples->mutex);
        copy = capture.samples->values;
    }
    return resample_to_16k_mono(copy, capture.sample_rate, capture.channels);
}

}  // namespace quorvel
