// Owning wrappers over ONNX Runtime's C API, as much as the voice detector needs: the environment, a
// session loaded from a file with its input and output names, CPU tensors over caller-owned buffers, and
// a run. Every failure comes back as an AppError carrying the runtime's own message; callers choose the
// code and put their step's words in front of it.
#pragma once

#include "core/app_error.h"

#include <onnxruntime_c_api.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace quorvel::ort {

const OrtApi& api();

// The runtime's message for `status` (released here), as INFERENCE_ERROR; success when `status` is null.
Status check(OrtStatus* status);

struct ValueDeleter {
    void operator()(OrtValue* value) const { api().ReleaseValue(value); }
};
using Value = std::unique_ptr<OrtValue, ValueDeleter>;

// A tensor of `shape` over `data`, which must outlive it.
Result<Value> tensor_over(void* data, std::size_t bytes, const std::vector<std::int64_t>& shape,
                          ONNXTensorElementDataType type);

// The element type and element count of a tensor value; ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED for a
// value that is not a tensor.
struct TensorFacts {
    ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
    std::size_t count = 0;
};
TensorFacts tensor_facts(const OrtValue* value);
// The first element's address of a float tensor, with its element count in `count` when given; null for
// any other value.
const float* float_data(OrtValue* value, std::size_t* count = nullptr);

class Session {
  public:
    // One intra-op and one inter-op thread: the detector's windows are far too small to split.
    static Result<Session> load(const std::filesystem::path& path);

    Session(Session&&) noexcept = default;
    Session& operator=(Session&&) noexcept = default;
    ~Session();

    const std::vector<std::string>& input_names() const { return inputs_; }
    const std::vector<std::string>& output_names() const { return outputs_; }
    // The element type the session declares for input `index`.
    Result<ONNXTensorElementDataType> input_element_type(std::size_t index) const;

    // Runs with the given inputs and fills `outputs` (one per name), each a new value.
    Status run(const std::vector<const char*>& input_names, const std::vector<const OrtValue*>& inputs,
               const std::vector<const char*>& output_names, std::vector<Value>& outputs);

  private:
    Session() = default;
    struct EnvDeleter {
        void operator()(OrtEnv* env) const { api().ReleaseEnv(env); }
    };
    struct SessionDeleter {
        void operator()(OrtSession* session) const { api().ReleaseSession(session); }
    };
    std::unique_ptr<OrtEnv, EnvDeleter> env_;
    std::unique_ptr<OrtSession, SessionDeleter> session_;
    std::vector<std::string> inputs_;
    std::vector<std::string> outputs_;
};

}  // namespace quorvel::ort
