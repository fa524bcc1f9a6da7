// The ONNX Runtime wrappers.
#include "inference/stt/vad/onnx_runtime.h"

namespace quorvel::ort {

namespace {

// Wraps ONNX Runtime's C calls so that failures become Status or Result values and handles get
// owners. Calls go through the function table from api(), and check turns an error status into an
// AppError while freeing it. Session::load creates the environment, the options and the session in
// that order, then reads the node names; input_element_type and run work on that session. Raw
// handles move into a unique_ptr right after creation, so a later early return still frees them.
struct OptionsDeleter {
    void operator()(OrtSessionOptions* options) const { api().ReleaseSessionOptions(options); }
};
struct MemoryInfoDeleter {
    void operator()(OrtMemoryInfo* info) const { api().ReleaseMemoryInfo(info); }
};
struct ShapeInfoDeleter {
    void operator()(OrtTensorTypeAndShapeInfo* info) const { api().ReleaseTensorTypeAndShapeInfo(info); }
};
struct TypeInfoDeleter {
    void operator()(OrtTypeInfo* info) const { api().ReleaseTypeInfo(info); }
};

// The list keeps the runtime's order, so a name's position is also the index input_element_type
// expects.
Result<std::vector<std::string>> names(OrtSession* session, bool inputs) {
    OrtAllocator* allocator = nullptr;
    // The default allocator belongs to the runtime and must not be released here.
    QV_TRY_STATUS(check(api().GetAllocatorWithDefaultOptions(&allocator)));
    std::size_t count = 0;
    QV_TRY_STATUS(check(inputs ? api().SessionGetInputCount(session, &count)
                               : api().SessionGetOutputCount(session, &count)));
    std::vector<std::string> out;
    for (std::size_t i = 0; i < count; ++i) {
        char* name = nullptr;
        QV_TRY_STATUS(check(inputs ? api().SessionGetInputName(session, i, allocator, &name)
                                   : api().SessionGetOutputName(session, i, allocator, &name)));
        // The name is copied first because its memory goes back to the allocator on the next line.
        out.emplace_back(name);
        (void)check(api().AllocatorFree(allocator, name));
    }
    return out;
}

}  // namespace

const OrtApi& api() {
    // Initialised once, even if threads race to the first call. ORT_API_VERSION comes from the
    // header, so the table matches the layout this code was compiled against.
    static const OrtApi* instance = OrtGetApiBase()->GetApi(ORT_API_VERSION);
    return *instance;
}

Status check(OrtStatus* status) {
    if (!status) return ok_status();
    // The message lives inside the status, so it is copied before the release.
    std::string message = api().GetErrorMessage(status);
    api().ReleaseStatus(status);
    // Callers put words in front of this text, and an empty message would leave their sentence
    // unfinished.
    if (message.empty()) message = "the runtime gave no reason";
    return make_app_error_owned(codes::kInference, std::move(message));
}

Result<Value> tensor_over(void* data, std::size_t bytes, const std::vector<std::int64_t>& shape,
                          ONNXTensorElementDataType type) {
    OrtMemoryInfo* raw_info = nullptr;
    QV_TRY_STATUS(check(api().CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &raw_info)));
    std::unique_ptr<OrtMemoryInfo, MemoryInfoDeleter> info(raw_info);
    OrtValue* value = nullptr;
    // The size is in bytes, not elements: a float tensor of {2, 1, 128} needs 256 * 4 = 1024. An
    // empty shape makes a scalar with one element.
    QV_TRY_STATUS(check(api().CreateTensorWithDataAsOrtValue(info.get(), data, bytes, shape.data(),
                                                             shape.size(), type, &value)));
    return Value(value);
}

TensorFacts tensor_facts(const OrtValue* value) {
    // The early returns hand back these defaults, so callers see an undefined type and a count of
    // 0.
    TensorFacts facts;
    int is_tensor = 0;
    if (!value || api().IsTensor(value, &is_tensor) != nullptr || !is_tensor) return facts;
    OrtTensorTypeAndShapeInfo* raw = nullptr;
    if (OrtStatus* status = api().GetTensorTypeAndShape(value, &raw)) {
        api().ReleaseStatus(status);
        return facts;
    }
    std::unique_ptr<OrtTensorTypeAndShapeInfo, ShapeInfoDeleter> info(raw);
    if (OrtStatus* status = api().GetTensorElementType(info.get(), &facts.type)) api().ReleaseStatus(status);
    if (OrtStatus* status = api().GetTensorShapeElementCount(info.get(), &facts.count))
        api().ReleaseStatus(status);
    return facts;
}

const float* float_data(OrtValue* value, std::size_t* count) {
    const TensorFacts facts = tensor_facts(value);
    // This test justifies the cast below and also catches a null value, whose type is undefined.
    // On this return `count` is left untouched, so callers must test the pointer first.
    if (facts.type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) return nullptr;
    if (count) *count = facts.count;
    void* data = nullptr;
    if (OrtStatus* status = api().GetTensorMutableData(value, &data)) {
        api().ReleaseStatus(status);
        return nullptr;
    }
    // The address points into the value's own buffer and is good only while that value lives.
    return static_cast<const float*>(data);
}

Result<Session> Session::load(const std::filesystem::path& path) {
    Session session;
    OrtEnv* env = nullptr;
    QV_TRY_STATUS(check(api().CreateEnv(ORT_LOGGING_LEVEL_ERROR, "quorvel", &env)));
    // Stored at once so that any failure below releases the environment after whatever was made in
    // it.
    session.env_.reset(env);
    OrtSessionOptions* raw_options = nullptr;
    QV_TRY_STATUS(check(api().CreateSessionOptions(&raw_options)));
    std::unique_ptr<OrtSessionOptions, OptionsDeleter> options(raw_options);
    QV_TRY_STATUS(check(api().SetIntraOpNumThreads(options.get(), 1)));
    QV_TRY_STATUS(check(api().SetInterOpNumThreads(options.get(), 1)));
    QV_TRY_STATUS(check(api().SetSessionGraphOptimizationLevel(options.get(), ORT_ENABLE_ALL)));
    OrtSession* raw_session = nullptr;
    // path.c_str() has the platform's native character type, wide on Windows, which is what the
    // runtime takes there.
    QV_TRY_STATUS(check(api().CreateSession(session.env_.get(), path.c_str(), options.get(), &raw_session)));
    session.session_.reset(raw_session);
    QV_TRY_ASSIGN(session.inputs_, names(raw_session, true));
    QV_TRY_ASSIGN(session.outputs_, names(raw_session, false));
    return session;
}

// Declaring a destructor suppresses the implicit moves, which is why the header defaults them. A
// moved-from Session holds null pointers and releases nothing.
Session::~Session() {
    session_.reset();  // before the environment it was made in
}

Result<ONNXTensorElementDataType> Session::input_element_type(std::size_t index) const {
    OrtTypeInfo* raw = nullptr;
    QV_TRY_STATUS(check(api().SessionGetInputTypeInfo(session_.get(), index, &raw)));
    std::unique_ptr<OrtTypeInfo, TypeInfoDeleter> info(raw);
    // Points into `info`, so it is not released separately and must not outlive it.
    const OrtTensorTypeAndShapeInfo* tensor = nullptr;
    QV_TRY_STATUS(check(api().CastTypeInfoToTensorInfo(info.get(), &tensor)));
    // The cast succeeds with a null result for a sequence or a map, so this needs its own test.
    if (!tensor) return make_app_error(codes::kInference, "the input is not a tensor");
    ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
    QV_TRY_STATUS(check(api().GetTensorElementType(tensor, &type)));
    return type;
}

Status Session::run(const std::vector<const char*>& input_names, const std::vector<const OrtValue*>& inputs,
                    const std::vector<const char*>& output_names, std::vector<Value>& outputs) {
    // Null entries ask the runtime to allocate the outputs itself. Only inputs.size() is passed,
    // so `input_names` must have the same length.
    std::vector<OrtValue*> raw(output_names.size(), nullptr);
    Status status = check(api().Run(session_.get(), nullptr, input_names.data(), inputs.data(), inputs.size(),
                                    output_names.data(), output_names.size(), raw.data()));
    // Earlier outputs are dropped after the run, not before. The new values are wrapped even when
    // the run failed, so anything produced is freed; entries may then be null.
    outputs.clear();
    for (OrtValue* value : raw)
        outputs.emplace_back(value);
    return status;
}

}  // namespace quorvel::ort
