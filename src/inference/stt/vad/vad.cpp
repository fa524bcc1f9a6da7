// Loading the voice detector and running it over a stretch of audio.
#include "inference/stt/vad/vad.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace quorvel {

namespace {

// Decides whether a recording contains speech by running the detector over it window by window
// until one window scores high enough. detect_speech holds the slot's guard for the whole call and
// loads the model into the slot if it is empty. It resolves the node names, wraps its local
// buffers in tensors once and then rewrites those buffers for each run. The windows must run in
// order, because each takes the tail of the window before it and the state that the previous run
// returned.
AppError detection_failed(const std::string& reason) {
    return make_app_error_owned(codes::kInference, "Voice detection failed: " + reason);
}

// The names of the five nodes in run order, looked up once per call.
struct VadNodes {
    // These point into the session's own name strings, so they hold only while the model stays
    // loaded.
    std::array<const char*, 3> inputs{};   // input, state, sr
    std::array<const char*, 2> outputs{};  // output, stateN
};

Result<VadNodes> vad_nodes(const VadModel& model) {
    VadNodes nodes;
    const char* const names[] = {"input", "state", "sr", "output", "stateN"};
    for (int i = 0; i < 5; ++i) {
        QV_TRY_ASSIGN(auto node, find_vad_node(model, names[i]));
        const auto& list = node.input ? model.session.input_names() : model.session.output_names();
        // Positions 0 to 2 are inputs, 3 and 4 outputs: "stateN" at i = 4 lands in outputs[1].
        if (i < 3)
            nodes.inputs[i] = list[node.index].c_str();
        else
            nodes.outputs[i - 3] = list[node.index].c_str();
    }
    return nodes;
}

}  // namespace

Result<VadModel> load_vad_model(const std::filesystem::path& path) {
    auto session = ort::Session::load(path);
    if (!session.ok())
        return make_app_error_owned(codes::kValidation,
                                    "Couldn't load the voice detector: " + session.error().message);
    VadModel model{std::move(session).value()};
    const auto& inputs = model.session.input_names();
    // A missing "sr" or a failed type query does not fail the load; sample_rate_type keeps its
    // default. A missing node is reported later by vad_nodes.
    if (auto sr = std::find(inputs.begin(), inputs.end(), "sr"); sr != inputs.end()) {
        if (auto type = model.session.input_element_type(static_cast<std::size_t>(sr - inputs.begin()));
            type.ok())
            model.sample_rate_type = type.value();
    }
    return model;
}

Result<VadNode> find_vad_node(const VadModel& model, std::string_view name) {
    const auto& inputs = model.session.input_names();
    // Inputs are searched first, so a name on both sides resolves to the input. With outputs
    // {"output", "stateN"}, "stateN" gives {false, 1}.
    if (auto it = std::find(inputs.begin(), inputs.end(), name); it != inputs.end())
        return VadNode{true, static_cast<std::size_t>(it - inputs.begin())};
    const auto& outputs = model.session.output_names();
    if (auto it = std::find(outputs.begin(), outputs.end(), name); it != outputs.end())
        return VadNode{false, static_cast<std::size_t>(it - outputs.begin())};
    return make_app_error_owned(codes::kInference, "Voice detector missing node " + std::string(name));
}

Result<bool> detect_speech(VadSlot& slot, const std::filesystem::path& model_path,
                           std::span<const float> samples) {
    auto guard = slot.lock();
    if (!guard) return make_app_error(codes::kInference, "The voice detector was interrupted.");
    std::optional<VadModel>& held = **guard;
    if (!held) {
        // A failed load returns with the slot still empty, so the next call tries again.
        QV_TRY_ASSIGN(auto loaded, load_vad_model(model_path));
        held.emplace(std::move(loaded));
    }
    // Tested after the load, so a call without samples still loads the model and reports a load
    // error.
    if (samples.empty()) return false;
    VadModel& model = *held;
    QV_TRY_ASSIGN(auto nodes, vad_nodes(model));

    // The tensors wrap these buffers, so each window only rewrites their contents.
    std::vector<float> window(kVadContext + kVadWindow, 0.0f);
    // Starts at zero on each call, so nothing carries over from an earlier recording.
    std::vector<float> state(2 * 1 * 128, 0.0f);
    // The rate tensor wraps one of these two variables, so both must outlive the loop.
    std::int64_t rate64 = 16000;
    std::int32_t rate32 = 16000;
    using ort::tensor_over;
    QV_TRY_ASSIGN(auto input, tensor_over(window.data(), window.size() * sizeof(float),
                                          {1, static_cast<std::int64_t>(window.size())},
                                          ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT));
    QV_TRY_ASSIGN(auto state_in, tensor_over(state.data(), state.size() * sizeof(float), {2, 1, 128},
                                             ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT));
    // Starts out as the error, which stands unless one of the two integer types below replaces it.
    Result<ort::Value> rate = detection_failed("the \"sr\" input takes neither 64- nor 32-bit integers");
    if (model.sample_rate_type == ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64)
        rate = tensor_over(&rate64, sizeof rate64, {}, ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64);
    else if (model.sample_rate_type == ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32)
        rate = tensor_over(&rate32, sizeof rate32, {}, ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32);
    if (!rate.ok()) return rate.error();

    const std::vector<const char*> input_names(nodes.inputs.begin(), nodes.inputs.end());
    const std::vector<const char*> output_names(nodes.outputs.begin(), nodes.outputs.end());
    // The order must match nodes.inputs: input, state, sr.
    const std::vector<const OrtValue*> inputs = {input.get(), state_in.get(), rate.value().get()};
    std::vector<ort::Value> outputs;
    for (std::size_t start = 0; start < samples.size(); start += kVadWindow) {
        // The context is the previous window's tail; zeros before the first.
        std::copy(window.end() - kVadContext, window.end(), window.begin());
        // The last window may be short: with kVadWindow + 1 samples the second pass has n = 1. The
        // context was copied first because this write overwrites the tail it came from.
        const std::size_t n = std::min(kVadWindow, samples.size() - start);
        std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(start), n, window.begin() + kVadContext);
        // Clears what the previous window left beyond the new samples; without it a short last
        // window would hear old audio again.
        std::fill(window.begin() + static_cast<std::ptrdiff_t>(kVadContext + n), window.end(), 0.0f);

        // Counted before the call, so a failed run counts too.
        ++model.runs;
        if (auto ran = model.session.run(input_names, inputs, output_names, outputs); !ran.ok())
            return detection_failed(ran.error().message);
        float probability = 0.0f;
        std::size_t count = 0;
        // An output that is not float or is empty leaves the probability at 0, so the window
        // counts as silence.
        if (const float* p = ort::float_data(outputs[0].get(), &count); p && count > 0) probability = p[0];
        const float* next_state = ort::float_data(outputs[1].get(), &count);
        // The copy below reads state.size() = 256 floats, so any other count must stop here.
        if (!next_state || count != state.size())
            return make_app_error(codes::kInference, "Voice detector state error.");
        // Copied into the buffer that state_in wraps, since the next run frees these outputs.
        std::copy_n(next_state, state.size(), state.begin());
        // The first window at or above the threshold settles the answer, and the remaining audio
        // is not run.
        if (probability >= kSpeechThreshold) return true;
    }
    return false;
}

}  // namespace quorvel
