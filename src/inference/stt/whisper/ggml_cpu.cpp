// Finding the CPU device after the library's variants are loaded, and sizing graph contexts.
#include "inference/stt/whisper/ggml_cpu.h"

#include "inference/hardware.h"
#include "inference/llama_handles.h"

#include <algorithm>
#include <thread>

namespace quorvel::whisper {

std::variant<ggml_backend_ptr, std::string> make_cpu_backend() {
    // The chat engine and the speech model share ggml's process-wide registry; this loads the CPU variants
    // into it once, whichever of them comes first.
    llama::start_backend();
    ggml_backend_dev_t device = ggml_backend_dev_by_type(GGML_BACKEND_DEVICE_TYPE_CPU);
    if (!device) return std::string("no CPU back end is available");
    ggml_backend_ptr backend(ggml_backend_dev_init(device, nullptr));
    if (!backend) return std::string("the CPU back end did not start");
    return backend;
}

void set_cpu_threads(ggml_backend_t backend, int threads) {
    ggml_backend_dev_t device = ggml_backend_get_device(backend);
    if (!device) return;
    auto set_threads = reinterpret_cast<ggml_backend_set_n_threads_t>(ggml_backend_reg_get_proc_address(
        ggml_backend_dev_backend_reg(device), "ggml_backend_set_n_threads"));
    if (set_threads) set_threads(backend, std::max(threads, 1));
}

int default_cpu_threads() {
    if (auto threads = compute_threads_setting()) return *threads;
    SystemSource system = real_system_source();
    std::uint32_t logical = system.logical_processors();
    std::uint32_t cores = logical;
    if (auto cpuinfo = system.read_text("/proc/cpuinfo")) cores = count_physical_cores(*cpuinfo, logical);
    return static_cast<int>(std::clamp<std::uint32_t>(cores, 1, 4));
}

GraphContext new_graph_context(size_t max_nodes) {
    ggml_init_params params{};
    params.mem_size = ggml_tensor_overhead() * max_nodes + ggml_graph_overhead_custom(max_nodes, false);
    params.mem_buffer = nullptr;
    params.no_alloc = true;
    GraphContext graph;
    graph.ctx.reset(ggml_init(params));
    graph.graph = ggml_new_graph_custom(graph.ctx.get(), max_nodes, false);
    return graph;
}

}  // namespace quorvel::whisper
