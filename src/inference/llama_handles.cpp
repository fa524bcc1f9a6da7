// llama.cpp handle wrappers, back-end start and model loading.
#include "inference/llama_handles.h"

#include "core/utf8.h"

#include <ggml-backend.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <mutex>

namespace quorvel::llama {

// The 0 asks for token ids instead of embeddings, and the 1 gives each token room for a single
// sequence id, which is why add writes only seq_id[i][0].
Batch::Batch(int32_t capacity) : batch_(llama_batch_init(capacity, 0, 1)), capacity_(capacity) {}

Batch::~Batch() {
    llama_batch_free(batch_);
}

// A full batch is left unchanged. Otherwise the token goes into the next slot and the count rises
// last; after clear() the old slots are simply overwritten. `logits` marks tokens whose output the
// decode must keep.
Result<Unit> Batch::add(llama_token token, llama_pos pos, bool logits) {
    if (batch_.n_tokens >= capacity_)
        return make_app_error_owned(codes::kInference, "Insufficient Space of " + std::to_string(capacity_));
    const int32_t i = batch_.n_tokens;
    batch_.token[i] = token;
    batch_.pos[i] = pos;
    batch_.n_seq_id[i] = 1;
    batch_.seq_id[i][0] = 0;
    batch_.logits[i] = logits;
    batch_.n_tokens++;
    return Unit{};
}

// Needs start_backend to have run, since the lookup finds only back ends that are already loaded.
ThreadPool make_thread_pool(int threads) {
    // The pool functions live in the CPU variant loaded at start-up, so they are looked up there.
    ggml_backend_dev_t device = ggml_backend_dev_by_type(GGML_BACKEND_DEVICE_TYPE_CPU);
    ggml_backend_reg_t reg = device ? ggml_backend_dev_backend_reg(device) : nullptr;
    if (!reg) return nullptr;
    using NewPool = ggml_threadpool_t (*)(ggml_threadpool_params*);
    auto make = reinterpret_cast<NewPool>(ggml_backend_reg_get_proc_address(reg, "ggml_threadpool_new"));
    auto release = reinterpret_cast<void (*)(ggml_threadpool_t)>(
        ggml_backend_reg_get_proc_address(reg, "ggml_threadpool_free"));
    // Both functions are required: a pool made without its matching release could not be freed.
    if (!make || !release) return nullptr;
    ggml_threadpool_params params = ggml_threadpool_params_default(threads);
    // The release function travels in the deleter, so a pool is freed by the same back end that
    // made it. If make returns null, unique_ptr never calls the deleter.
    return ThreadPool(make(&params), ThreadPoolDeleter{release});
}

namespace {

void quiet_log(ggml_log_level, const char*, void*) {}

bool quiet_progress(float, void*) {
    // Returning false would make the library abort the load.
    return true;
}

// The folder of the loaded libllama: the CPU variants ship beside it, wherever the application lives.
std::string library_folder() {
    Dl_info info{};
    // Any function inside libllama would do as the address to look up. If the lookup fails, the
    // current folder is searched instead.
    if (dladdr(reinterpret_cast<void*>(&llama_backend_init), &info) == 0 || !info.dli_fname) return ".";
    return std::filesystem::path(info.dli_fname).parent_path().string();
}

}  // namespace

void start_backend() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The log is silenced before the variants load, so that their loading messages are dropped
        // too.
        llama_log_set(quiet_log, nullptr);
        ggml_backend_load_all_from_path(library_folder().c_str());
    });
    // Runs on every call, outside the once block, so a start after stop_backend initializes again
    // without loading the variants a second time.
    llama_backend_init();
}

void stop_backend() {
    llama_backend_free();
}

llama_model_params cpu_model_params() {
    llama_model_params params = llama_model_default_params();
    params.n_gpu_layers = 0;
    // With no callback set, the library would install its own, which prints progress dots.
    params.progress_callback = quiet_progress;
    params.progress_callback_user_data = nullptr;
    return params;
}

Result<Model> load_llama_model_file(const std::string& path, const llama_model_params& params) {
    if (!utf8_valid(path))
        return make_app_error_owned(codes::kInference, "failed to convert path " + path + " to str");
    // c_str() would end at the null byte, and the library would open a different, shorter path.
    if (path.find('\0') != std::string::npos)
        return make_app_error_owned(codes::kInference, "null byte in string " + path);
    llama_model* model = llama_model_load_from_file(path.c_str(), params);
    if (!model) return make_app_error(codes::kInference, "null result from llama cpp");
    return Model(model);
}

Result<std::vector<llama_token>> tokenize(const llama_model* model, std::string_view text) {
    if (auto nul = text.find('\0'); nul != std::string_view::npos)
        return make_app_error_owned(codes::kInference,
                                    "nul byte found in provided data at position: " + std::to_string(nul));
    const llama_vocab* vocab = llama_model_get_vocab(model);
    // A first guess of one token per byte plus two for added special tokens: 3 bytes of text get 5
    // slots.
    std::vector<llama_token> tokens(text.size() + 2);
    int32_t n = llama_tokenize(vocab, text.data(), static_cast<int32_t>(text.size()), tokens.data(),
                               static_cast<int32_t>(tokens.size()), true, true);
    // A negative result is the needed count with its sign flipped, so -12 means retry with 12
    // slots. INT32_MIN signals overflow instead, and negating it would itself overflow.
    if (n < 0 && n != INT32_MIN) {
        tokens.resize(static_cast<size_t>(-n));
        n = llama_tokenize(vocab, text.data(), static_cast<int32_t>(text.size()), tokens.data(),
                           static_cast<int32_t>(tokens.size()), true, true);
    }
    // Catches both the overflow signal and a second attempt that failed.
    if (n < 0) return make_app_error(codes::kInference, "the text does not fit the tokenizer");
    tokens.resize(static_cast<size_t>(n));
    return tokens;
}

// Walks the whole vocabulary on every call, so keep the result when several texts are to be
// checked.
std::uint64_t longest_token_bytes(const llama_model* model) {
    const llama_vocab* vocab = llama_model_get_vocab(model);
    const enum llama_vocab_type type = llama_vocab_type(vocab);
    if (type != LLAMA_VOCAB_TYPE_BPE && type != LLAMA_VOCAB_TYPE_SPM) return 0;
    std::uint64_t longest = 0;
    const int32_t n_tokens = llama_vocab_n_tokens(vocab);
    for (llama_token token = 0; token < n_tokens; ++token) {
        const char* text = llama_vocab_get_text(vocab, token);
        if (text) longest = std::max<std::uint64_t>(longest, std::strlen(text));
    }
    return longest;
}

std::uint64_t fewest_tokens_given(std::uint64_t longest, std::uint64_t bytes) {
    // Passes on "no bound" and also keeps the division below from dividing by zero.
    if (longest == 0) return 0;
    // Rounds up: with a longest text of 16 bytes, 100 bytes need (100 + 15) / 16 = 7 tokens, and 0
    // bytes need 0.
    return (bytes + longest - 1) / longest;
}

std::uint64_t fewest_tokens(const llama_model* model, std::uint64_t bytes) {
    return fewest_tokens_given(longest_token_bytes(model), bytes);
}

std::string decode_error_text(int32_t result) {
    if (result == 1) return "Decode Error 1: NoKvCacheSlot";
    if (result == -1) return "Decode Error -1: n_tokens == 0";
    return "Decode Error " + std::to_string(result) + ": unknown";
}

}  // namespace quorvel::llama
