// Dictation: push-to-talk (start, then stop for the transcript) and hands-free, where a pipeline task
// watches the running recording with the voice detector every check period, stops it once the user has
// spoken and paused, transcribes the whole recording and sends "dictation:result" {text} (or a message
// on "dictation:error"). Nobody speaking within the no-speech limit ends with an empty text. A finished
// recording whose transcription fails (no working speech model, an engine error, the time limit) is kept
// in the speech state rather than dropped, until transcribe_kept_recording turns it into text or the
// user discards it.
#pragma once

#include "core/app_error.h"
#include "core/events.h"
#include "inference/stt/capture/capture.h"
#include "inference/stt/stt_state.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace quorvel {

// The end of the recording each check gives the detector: 1.5 s at 16,000 Hz.
inline constexpr std::size_t kDictationWindow = 24000;

using Transcriber = std::function<Result<std::string>(SttState& stt, const std::filesystem::path& folder,
                                                      std::span<const float>)>;

struct DictationEnv {
    Transcriber transcribe;  // transcribe_audio on the state's Whisper slot
    std::function<Result<std::filesystem::path>()> models_folder;  // models_dir
    std::chrono::milliseconds check_period{250};
    std::chrono::milliseconds no_speech_limit{10000};
};

DictationEnv default_dictation_env();

// Added to the error of a stop that kept its recording.
inline constexpr std::string_view kRecordingKeptNote =
    "Your recording is kept: transcribe it once the voice model is ready, or discard it.";
// Added to the error of a stop whose transcription failed for any other reason (an engine error, the
// time limit): the recording is kept just the same.
inline constexpr std::string_view kRecordingKeptAfterFailureNote =
    "Your recording is kept: transcribe it again, or discard it.";
// Added to the error of a failed transcription of the kept recording for any other reason.
inline constexpr std::string_view kRecordingStillKeptNote =
    "Your recording is still kept: try again, or discard it.";
inline constexpr std::string_view kStartWhileKept =
    "Your last recording is still kept. Transcribe or discard it before you dictate again.";
inline constexpr std::string_view kNothingKept = "There is no kept recording to transcribe.";
inline constexpr std::string_view kKeptAlreadyTranscribing =
    "Your kept recording is already being transcribed: its text comes with that transcription.";

Status emit_dictation_result(const AppHandle& app, const std::string& text);
Status emit_dictation_error(const AppHandle& app, const std::string& message);

// The transcriber on the blocking pool; a task that throws is INFERENCE_ERROR "transcription task failed:
// {}".
Result<std::string> transcribe_in_background(SttState& stt, const std::filesystem::path& folder,
                                             std::span<const float> samples, const DictationEnv& env);

// Starts a push-to-talk recording: VALIDATION_ERROR kStartWhileKept while a recording is kept, else the
// answer of start_capture.
Status start_dictation(SttState& stt, CaptureSupervisor& capture);

// Stops the recording and transcribes it with the recommended Whisper model: the error of stop_capture,
// or the transcription's own, the recording kept in every case. When the models folder cannot be
// resolved, the model is missing (VALIDATION_ERROR "Voice input isn't set up yet. Download the voice
// model first.") or the transcription set it aside as damaged, the error ends with kRecordingKeptNote;
// after any other failure with kRecordingKeptAfterFailureNote.
Result<std::string> stop_dictation(SttState& stt, CaptureSupervisor& capture, const DictationEnv& env);

// Transcribes the kept recording and frees it once the text is in hand. Nothing kept is
// VALIDATION_ERROR kNothingKept, a call while another transcribes it VALIDATION_ERROR
// kKeptAlreadyTranscribing; any failure leaves the recording kept and says so in its message.
Result<std::string> transcribe_kept_recording(SttState& stt, const DictationEnv& env);

// Starts a recording watched by a pipeline task of its own: VALIDATION_ERROR "Voice input isn't set up
// yet. Download the voice models first." unless the recommended Whisper model and the voice detector are
// both on disk, VALIDATION_ERROR kStartWhileKept while a recording is kept, else the error of
// start_capture. The start and the pipeline find the speech state in `app`.
Status start_dictation_hands_free(const AppHandle& app, const std::shared_ptr<CaptureSupervisor>& capture,
                                  const DictationEnv& env);

// The pipeline's body for the recording `capture_id`; it ends without an event once that recording is
// no longer the one present. A failed speech check discards the recording and sends "dictation:error";
// a failed transcription keeps it, as stop_dictation does.
void run_hands_free_pipeline(const AppHandle& app, std::shared_ptr<CaptureSupervisor> capture,
                             std::uint64_t capture_id, const DictationEnv& env);

}  // namespace quorvel
