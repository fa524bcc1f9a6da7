// The application-wide speech state (argument key "stt"): the Whisper slot, the voice detector's slot,
// the speech-download cancel flag and the recording kept from a dictation that could not be transcribed.
#pragma once

#include "inference/stt/vad/vad.h"
#include "inference/stt/whisper/transcribe.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace quorvel {

// A finished recording (16,000 Hz mono) whose transcription failed, held in memory until it is
// transcribed or discarded. There is one at a time: a dictation does not start while one is kept, and
// should a second still arrive (a recording that was already transcribing when the first was kept), it
// joins the first after a short quiet so that neither is lost.
class KeptRecording {
  public:
    struct Copy {
        std::uint64_t id = 0;
        std::vector<float> samples;
    };

    void keep(std::vector<float> samples) {
        std::lock_guard lock(mutex_);
        if (held_) {
            samples_.insert(samples_.end(), kJoinQuiet, 0.0f);
            samples_.insert(samples_.end(), samples.begin(), samples.end());
        } else {
            samples_ = std::move(samples);
            held_ = true;
        }
        ++id_;
    }
    bool held() const {
        std::lock_guard lock(mutex_);
        return held_;
    }
    // The recording stays kept while a copy is transcribed; `forget` ends it once the text is in hand.
    std::optional<Copy> copy() const {
        std::lock_guard lock(mutex_);
        if (!held_) return std::nullopt;
        return Copy{id_, samples_};
    }
    // A copy for one transcription at a time: Busy while another transcription holds one, until its
    // `unclaim`, so that two calls never both answer the same text.
    enum class Claim { Given, Nothing, Busy };
    Claim claim(Copy& out) {
        std::lock_guard lock(mutex_);
        if (!held_) return Claim::Nothing;
        if (transcribing_) return Claim::Busy;
        transcribing_ = true;
        out = Copy{id_, samples_};
        return Claim::Given;
    }
    void unclaim() {
        std::lock_guard lock(mutex_);
        transcribing_ = false;
    }
    // Frees the recording when it is still the one that was copied as `id`; a recording that joined it
    // since stays.
    void forget(std::uint64_t id) {
        std::lock_guard lock(mutex_);
        if (held_ && id == id_) release();
    }
    // Whether there was a recording to free.
    bool discard() {
        std::lock_guard lock(mutex_);
        const bool was_held = held_;
        release();
        return was_held;
    }

  private:
    static constexpr std::size_t kJoinQuiet = 8000;  // half a second at 16,000 Hz

    void release() {
        held_ = false;
        std::vector<float>().swap(samples_);
    }

    mutable std::mutex mutex_;
    std::vector<float> samples_;
    std::uint64_t id_ = 0;
    bool held_ = false;
    bool transcribing_ = false;
};

struct SttState {
    std::shared_ptr<WhisperSlot> whisper = make_whisper_slot();
    VadSlot detector;
    // Set by cancel_stt_download; cleared when a download starts; read before each file and piece.
    std::atomic<bool> download_cancel{false};
    KeptRecording kept;
};

}  // namespace quorvel
