// detect_speech against the same windows run directly with ONNX Runtime's Run: the hands-free checks
// over 10 s of espeak-ng speech (the last 1.5 s every 250 ms) and a full walk over 10 s of silence.
#include "inference/stt/vad/vad.h"
#include "support/speech_audio.h"
#include "support/temp_dir.h"

#include <onnxruntime_c_api.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

using namespace quorvel;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kTen = 160000;
constexpr std::size_t kCheck = 24000;
constexpr std::size_t kStep = 4000;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void ok(OrtStatus* status) {
    if (!status) return;
    std::printf("onnxruntime: %s\n", ort::api().GetErrorMessage(status));
    std::exit(1);
}

// The detector written on the runtime alone: one session, tensors over fixed buffers, the same windows.
class DirectDetector {
  public:
    explicit DirectDetector(const std::filesystem::path& model) {
        const OrtApi& api = ort::api();
        ok(api.CreateEnv(ORT_LOGGING_LEVEL_ERROR, "bench", &env_));
        OrtSessionOptions* options = nullptr;
        ok(api.CreateSessionOptions(&options));
        ok(api.SetIntraOpNumThreads(options, 1));
        ok(api.SetInterOpNumThreads(options, 1));
        ok(api.SetSessionGraphOptimizationLevel(options, ORT_ENABLE_ALL));
        ok(api.CreateSession(env_, model.c_str(), options, &session_));
        api.ReleaseSessionOptions(options);
        OrtMemoryInfo* memory = nullptr;
        ok(api.CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &memory));
        const std::int64_t input_shape[] = {1, 576};
        const std::int64_t state_shape[] = {2, 1, 128};
        ok(api.CreateTensorWithDataAsOrtValue(memory, window_.data(), window_.size() * 4, input_shape, 2,
                                              ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &input_));
        ok(api.CreateTensorWithDataAsOrtValue(memory, state_.data(), state_.size() * 4, state_shape, 3,
                                              ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &state_in_));
        ok(api.CreateTensorWithDataAsOrtValue(memory, &rate_, sizeof rate_, nullptr, 0,
                                              ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64, &rate_in_));
        api.ReleaseMemoryInfo(memory);
    }
    ~DirectDetector() {
        const OrtApi& api = ort::api();
        api.ReleaseValue(input_);
        api.ReleaseValue(state_in_);
        api.ReleaseValue(rate_in_);
        api.ReleaseSession(session_);
        api.ReleaseEnv(env_);
    }

    bool detect(const float* samples, std::size_t n) {
        const OrtApi& api = ort::api();
        std::fill(window_.begin(), window_.end(), 0.0f);
        std::fill(state_.begin(), state_.end(), 0.0f);
        const char* inputs[] = {"input", "state", "sr"};
        const char* outputs[] = {"output", "stateN"};
        const OrtValue* values[] = {input_, state_in_, rate_in_};
        for (std::size_t start = 0; start < n; start += 512) {
            std::copy(window_.end() - 64, window_.end(), window_.begin());
            const std::size_t take = std::min<std::size_t>(512, n - start);
            std::copy_n(samples + start, take, window_.begin() + 64);
            std::fill(window_.begin() + 64 + static_cast<std::ptrdiff_t>(take), window_.end(), 0.0f);
            OrtValue* out[2] = {nullptr, nullptr};
            ok(api.Run(session_, nullptr, inputs, values, 3, outputs, 2, out));
            float* p = nullptr;
            float* next = nullptr;
            ok(api.GetTensorMutableData(out[0], reinterpret_cast<void**>(&p)));
            ok(api.GetTensorMutableData(out[1], reinterpret_cast<void**>(&next)));
            std::copy_n(next, state_.size(), state_.begin());
            const float probability = p[0];
            api.ReleaseValue(out[0]);
            api.ReleaseValue(out[1]);
            if (probability >= 0.5f) return true;
        }
        return false;
    }

  private:
    OrtEnv* env_ = nullptr;
    OrtSession* session_ = nullptr;
    std::vector<float> window_ = std::vector<float>(576, 0.0f);
    std::vector<float> state_ = std::vector<float>(256, 0.0f);
    std::int64_t rate_ = 16000;
    OrtValue* input_ = nullptr;
    OrtValue* state_in_ = nullptr;
    OrtValue* rate_in_ = nullptr;
};

// The hands-free checks over a recording: the last 1.5 s at every 250 ms step.
template <typename Detect>
int checks(const std::vector<float>& audio, Detect detect) {
    int heard = 0;
    for (std::size_t end = kStep; end <= audio.size(); end += kStep) {
        const std::size_t from = end > kCheck ? end - kCheck : 0;
        heard += detect(audio.data() + from, end - from) ? 1 : 0;
    }
    return heard;
}

void compare(const char* what, const std::vector<float>& audio, bool walk, VadSlot& slot,
             const std::filesystem::path& model, DirectDetector& direct) {
    auto ours_detect = [&](const float* samples, std::size_t n) {
        auto result = detect_speech(slot, model, std::span<const float>(samples, n));
        if (!result.ok()) {
            std::printf("detect_speech failed: %s\n", result.error().message.c_str());
            std::exit(1);
        }
        return result.value();
    };
    auto direct_detect = [&](const float* samples, std::size_t n) { return direct.detect(samples, n); };
    double ours = 1e9, peer = 1e9;
    int heard_ours = 0, heard_peer = 0;
    for (int round = 0; round < 7; ++round) {
        auto start = Clock::now();
        heard_peer = walk ? direct_detect(audio.data(), audio.size()) : checks(audio, direct_detect);
        peer = std::min(peer, seconds_since(start));
        start = Clock::now();
        heard_ours = walk ? ours_detect(audio.data(), audio.size()) : checks(audio, ours_detect);
        ours = std::min(ours, seconds_since(start));
    }
    std::printf(
        "%s (best of 7): detect_speech %.2f ms, ONNX Runtime Run direct %.2f ms (speech in %d vs %d)\n", what,
        ours * 1e3, peer * 1e3, heard_ours, heard_peer);
    std::printf("ratio detect_speech / direct: %.3f (target >= 0.9)\n", peer / ours);
}

}  // namespace

int main() {
    testing::TempDir dir;
    testing::write_speech_wav(
        dir / "speech.wav",
        "Please pull every open opportunity in the west region, sort them by close date, "
        "and draft a short note to each owner about the deals that slipped last quarter.",
        0.2, 0.0);
    std::vector<float> speech = testing::read_wav_samples(dir / "speech.wav");
    speech.resize(kTen, 0.0f);
    const std::vector<float> silence(kTen, 0.0f);
    const auto model = testing::silero_vad_model_path();
    VadSlot slot;
    DirectDetector direct(model);
    (void)detect_speech(slot, model, silence);  // untimed: loading and the first runs
    (void)direct.detect(silence.data(), silence.size());
    compare("10 s of speech, 40 hands-free checks", speech, false, slot, model, direct);
    compare("10 s of silence, one call of 313 windows", silence, true, slot, model, direct);
    return 0;
}
