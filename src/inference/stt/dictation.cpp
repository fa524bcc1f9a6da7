// The dictation operations and the hands-free pipeline.
#include "inference/stt/dictation.h"

#include "core/runtime.h"
#include "core/states.h"
#include "inference/model_paths.h"
#include "inference/stt/registry/speech_models.h"
#include "inference/stt/vad/vad.h"

#include <cstdio>
#include <thread>
#include <vector>

namespace quorvel {

namespace {

// Carries a recording from the microphone to text, either between a start and a stop call or under
// a pipeline that decides itself when the speaker has finished. Both ways refuse to start while a
// kept recording waits, and both end in transcribe_or_keep, which runs the model on the blocking
// pool and moves the samples into the speech state if that fails. A later call can claim those
// samples and try again. The recording id ties the pipeline to its own capture, so a stop or
// cancel from elsewhere ends it quietly.
constexpr std::string_view kNotSetUp = "Voice input isn't set up yet. Download the voice model first.";

std::filesystem::path detector_file(const std::filesystem::path& models_folder) {
    return stt_model_dir(models_folder, kVoiceDetectorId) / "model.onnx";
}

AppError with_note(AppError error, std::string_view note) {
    error.message += " ";
    error.message += note;
    return error;
}

AppError keep_recording(SttState& stt, std::vector<float> samples, AppError error,
                        std::string_view note = kRecordingKeptNote) {
    // The samples are moved in, so from here on the speech state holds the only copy the caller
    // had.
    stt.kept.keep(std::move(samples));
    return with_note(std::move(error), note);
}

// A transcription with the recommended Whisper model. `model_missing` tells a failure for want of the
// model (not downloaded, or found damaged and set aside by this transcription) from any other.
struct Transcription {
    Result<std::string> text;
    bool model_missing = false;
};

// Looks for the model on disk twice, before the attempt and after a failure, because the
// transcriber may itself move damaged files away. It only views the samples, which leaves the
// caller free to keep them afterwards.
Transcription transcribe_with_recommended_model(SttState& stt, const std::filesystem::path& models_folder,
                                                std::span<const float> samples, const DictationEnv& env) {
    const SttModelEntry& whisper = recommended_whisper_model();
    if (!stt_model_downloaded(models_folder, whisper))
        return {make_app_error(codes::kValidation, kNotSetUp), true};
    auto text = transcribe_in_background(stt, stt_model_dir(models_folder, whisper.id), samples, env);
    // Worked out before text is moved into the answer. An engine error with the files still in
    // place gives false; the same call after the files were set aside gives true.
    const bool missing = !text.ok() && !stt_model_downloaded(models_folder, whisper);
    return {std::move(text), missing};
}

// Transcribes a finished recording with the recommended Whisper model. Whatever the failure, the
// recording is kept and the error says so: that the model is needed first, when it is missing or the
// transcription found it damaged and set it aside, or that it can be transcribed again.
Result<std::string> transcribe_or_keep(SttState& stt, const std::filesystem::path& models_folder,
                                       std::vector<float> samples, const DictationEnv& env) {
    // Passed as a view, not moved: the vector must still be whole for keep_recording below.
    auto [text, model_missing] = transcribe_with_recommended_model(stt, models_folder, samples, env);
    // text is a structured binding, which a plain return would not move from implicitly.
    if (text.ok()) return std::move(text);
    return keep_recording(stt, std::move(samples), std::move(text).error(),
                          model_missing ? kRecordingKeptNote : kRecordingKeptAfterFailureNote);
}

Status refuse_while_kept(const SttState& stt) {
    if (stt.kept.held()) return make_app_error(codes::kValidation, kStartWhileKept);
    return ok_status();
}

}  // namespace

DictationEnv default_dictation_env() {
    DictationEnv env;
    env.transcribe = [](SttState& stt, const std::filesystem::path& folder,
                        std::span<const float> samples) -> Result<std::string> {
        Result<std::string> text = transcribe_audio(*stt.whisper, folder, samples);
        if (text.ok()) return text;
        // A model file a crash cut short must not count as downloaded for ever: set aside, it is
        // missing, and the voice set-up offers the download again.
        const SttModelEntry* whisper = find_whisper_model(folder.filename().string());
        // The transcriber is handed only the model's folder, so the model id is read from its last
        // name and the models folder is taken two levels up. A change to the layout behind
        // stt_model_dir must be matched here. When nothing is set aside, the engine's own error
        // goes back.
        if (whisper && !set_aside_damaged_stt_files(folder.parent_path().parent_path(), *whisper).empty())
            return make_app_error(codes::kValidation, kNotSetUp);
        return text;
    };
    env.models_folder = [] { return models_dir(); };
    return env;
}

// An empty text is a valid result: the hands-free pipeline sends it when nobody spoke within the
// limit.
Status emit_dictation_result(const AppHandle& app, const std::string& text) {
    nlohmann::ordered_json payload;
    payload["text"] = text;
    return emit_json_event(app, "dictation:result", payload);
}

Status emit_dictation_error(const AppHandle& app, const std::string& message) {
    return emit_str_event(app, "dictation:error", message);
}

Result<std::string> transcribe_in_background(SttState& stt, const std::filesystem::path& folder,
                                             std::span<const float> samples, const DictationEnv& env) {
    // The task captures its arguments by reference, which holds because this call waits for the
    // task's result before returning.
    return Runtime::instance().run_blocking<std::string>(
        "transcription", codes::kInference, [&] { return env.transcribe(stt, folder, samples); });
}

Status start_dictation(SttState& stt, CaptureSupervisor& capture) {
    QV_TRY_STATUS(refuse_while_kept(stt));
    // The id is not needed: stop_dictation ends whichever recording is present.
    QV_TRY_ASSIGN(auto id, start_capture(capture));
    (void)id;
    return ok_status();
}

Result<std::string> stop_dictation(SttState& stt, CaptureSupervisor& capture, const DictationEnv& env) {
    // Given no id, this also ends a hands-free recording; its pipeline then finds its id gone and
    // leaves without an event.
    QV_TRY_ASSIGN(auto samples, stop_capture(capture));
    auto folder = env.models_folder();
    // The samples have already left the supervisor, so failing to find the folder must keep them
    // here or they would be lost.
    if (!folder.ok()) return keep_recording(stt, std::move(samples), folder.error());
    return transcribe_or_keep(stt, folder.value(), std::move(samples), env);
}

// Claims the kept recording, transcribes a copy and forgets the original only on success. It does
// not go through transcribe_or_keep, since the samples are already kept and failure just has to
// leave them there.
Result<std::string> transcribe_kept_recording(SttState& stt, const DictationEnv& env) {
    KeptRecording::Copy kept;
    switch (stt.kept.claim(kept)) {
        case KeptRecording::Claim::Nothing:
            return make_app_error(codes::kValidation, kNothingKept);
        case KeptRecording::Claim::Busy:
            return make_app_error(codes::kValidation, kKeptAlreadyTranscribing);
        case KeptRecording::Claim::Given:
            break;
    }
    // Built only after a claim was given, so the Nothing and Busy returns above cannot release a
    // claim that another call holds. From here on each way out, an exception included, gives the
    // claim back.
    struct Unclaim {
        KeptRecording& kept;
        ~Unclaim() { kept.unclaim(); }
    } unclaim{stt.kept};
    auto folder = env.models_folder();
    if (!folder.ok()) return with_note(folder.error(), kRecordingKeptNote);
    auto [text, model_missing] = transcribe_with_recommended_model(stt, folder.value(), kept.samples, env);
    if (text.ok()) {
        // Names the recording by the id that was claimed, so the text frees just the one it came
        // from.
        stt.kept.forget(kept.id);
        return std::move(text);
    }
    return with_note(std::move(text).error(), model_missing ? kRecordingKeptNote : kRecordingStillKeptNote);
}

Status start_dictation_hands_free(const AppHandle& app, const std::shared_ptr<CaptureSupervisor>& capture,
                                  const DictationEnv& env) {
    // The pipeline needs the speech state to keep what it hears: without it nothing is started.
    auto stt = app.states ? app.states->get<SttState>() : nullptr;
    if (!stt) return make_app_error(codes::kInference, "dictation: the speech state is not registered");
    QV_TRY_STATUS(refuse_while_kept(*stt));
    QV_TRY_ASSIGN(auto folder, env.models_folder());
    // Both models are checked before the microphone opens, so a refusal leaves no recording to
    // clean up.
    if (!stt_model_downloaded(folder, recommended_whisper_model()) ||
        !stt_model_downloaded(folder, voice_detector_entry()))
        return make_app_error(codes::kValidation,
                              "Voice input isn't set up yet. Download the voice models first.");
    QV_TRY_ASSIGN(auto id, start_capture(*capture));
    // The closure holds its own copies of app, env and the shared supervisor, because the pipeline
    // outlives this call and takes app and env by reference.
    Runtime::instance().spawn([app, capture, id, env] { run_hands_free_pipeline(app, capture, id, env); });
    return ok_status();
}

// Polls the recording until one of its ends is reached: speech followed by a quiet window, no
// speech within the limit, a failed check, or the recording disappearing. Each stop or discard
// passes capture_id, so a newer recording in the same slot is never touched.
void run_hands_free_pipeline(const AppHandle& app, std::shared_ptr<CaptureSupervisor> capture,
                             std::uint64_t capture_id, const DictationEnv& env) {
    auto folder = env.models_folder();
    if (!folder.ok()) {
        (void)emit_dictation_error(app, folder.error().message);
        return;
    }
    auto stt = app.states ? app.states->get<SttState>() : nullptr;
    if (!stt) {
        std::fputs("[stt] dictation pipeline: the speech state is not registered\n", stderr);
        discard_capture(*capture, capture_id);
        return;
    }
    const auto detector = detector_file(folder.value());
    const auto started = std::chrono::steady_clock::now();
    bool heard_speech = false;
    while (true) {
        std::this_thread::sleep_for(env.check_period);
        // Compares ids, not mere presence: if the user stopped and started again during the sleep,
        // the new recording belongs to another caller.
        if (!capture_running(*capture, capture_id)) return;
        const std::vector<float> recording = read_running_capture(*capture, capture_id);
        // At 80,000 values (5 s) the window starts at 56,000; a recording shorter than 1.5 s is
        // checked whole. The window points into this pass's copy, so the copy must live until the
        // detector returns.
        const std::size_t from =
            recording.size() > kDictationWindow ? recording.size() - kDictationWindow : 0;
        const std::span<const float> window(recording.data() + from, recording.size() - from);
        auto speech = Runtime::instance().run_blocking<bool>("voice detection", codes::kInference, [&] {
            return detect_speech(stt->detector, detector, window);
        });
        // A stop or cancel while the detector ran: whatever it found belongs to nobody now.
        if (!capture_running(*capture, capture_id)) return;
        if (!speech.ok()) {
            // True only if this call ended the recording. If a cancel got there first, no error is
            // sent for it.
            if (discard_capture(*capture, capture_id))
                (void)emit_dictation_error(app, speech.error().message);
            return;
        }
        // Speech anywhere in the window keeps the recording going, so the speaker has paused only
        // once the latest 1.5 s hold none. The continue also skips the time limit, which therefore
        // cannot cut off someone talking.
        if (speech.value()) {
            heard_speech = true;
            continue;
        }
        if (heard_speech) {
            // Takes the whole recording from its start, not just the window the detector saw.
            auto samples = stop_capture(*capture, capture_id);
            if (!samples.ok()) return;
            auto text = transcribe_or_keep(*stt, folder.value(), std::move(samples).value(), env);
            if (text.ok())
                (void)emit_dictation_result(app, text.value());
            else
                (void)emit_dictation_error(app, text.error().message);
            return;
        }
        // Reached only while no check has heard speech. The limit is tested between checks, so the
        // end can come later than the limit by a sleep and a detector run.
        if (std::chrono::steady_clock::now() - started >= env.no_speech_limit) {
            if (discard_capture(*capture, capture_id)) (void)emit_dictation_result(app, "");
            return;
        }
    }
}

}  // namespace quorvel
