// ggml's CPU back end for the speech model: the back end itself (its variant is picked at run time from
// the libraries beside ggml), its worker-thread count, and the small graph context every run builds.
#pragma once

#include <ggml-cpp.h>

#include <string>
#include <variant>

namespace quorvel::whisper {

// A new CPU back end, or the reason there is none.
std::variant<ggml_backend_ptr, std::string> make_cpu_backend();

// Sets the back end's data-parallel worker count (at least 1).
void set_cpu_threads(ggml_backend_t backend, int threads);

// The worker count transcription uses by default: the physical cores, at most 4 (the workers spin while
// they wait, so more of them mostly contend for memory bandwidth).
int default_cpu_threads();

// A metadata-only context big enough for one graph of up to `max_nodes` nodes; the tensors' data lives
// in the graph allocator's buffer.
struct GraphContext {
    ggml_context_ptr ctx;
    ggml_cgraph* graph = nullptr;
};
GraphContext new_graph_context(size_t max_nodes);

}  // namespace quorvel::whisper
