// The Whisper encoder per 30-second window against its matrix products alone, run directly as one ggml
// graph on the same CPU back end; random weights at the tiny.en and base.en shapes, 2 worker threads.
#include "inference/stt/whisper/ggml_cpu.h"
#include "inference/stt/whisper/model.h"
#include "support/temp_dir.h"
#include "support/tiny_whisper.h"

#include <ggml-alloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>

namespace {

using namespace quorvel;
using Clock = std::chrono::steady_clock;

constexpr int kThreads = 2;
constexpr int kRounds = 5;

struct Shape {
    const char* name;
    std::uint64_t d_model, heads, layers;
};

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Every matrix product the window's encoding runs, with the same operand shapes and layouts: the two
// unfolded convolutions, each layer's projections, attention scores and mixing and feed-forward, and the
// decoder layers' cross-attention keys and values.
struct Products {
    whisper::GraphContext graph;
    ggml_gallocr_ptr allocator;
    ggml_context_ptr inputs_ctx;
    ggml_backend_buffer_ptr inputs;
};

Products build_products(ggml_backend_t backend, const Shape& s) {
    const std::int64_t d = s.d_model, f = 4 * d, t = 1500, w = d / s.heads, h = s.heads;
    Products p;
    ggml_init_params params{ggml_tensor_overhead() * 4096, nullptr, true};
    p.inputs_ctx.reset(ggml_init(params));
    ggml_context* in = p.inputs_ctx.get();
    auto leaf = [&](std::int64_t a, std::int64_t b, std::int64_t c = 1) {
        return ggml_new_tensor_3d(in, GGML_TYPE_F32, a, b, c);
    };
    struct Pair {
        ggml_tensor *a, *b;
    };
    std::vector<Pair> pairs;
    pairs.push_back({leaf(80 * 3, 3000), leaf(80 * 3, d)});
    pairs.push_back({leaf(3 * d, d), leaf(3 * d, t)});
    for (std::uint64_t l = 0; l < s.layers; ++l) {
        for (int i = 0; i < 3; ++i)
            pairs.push_back({leaf(d, d), leaf(d, t)});
        pairs.push_back({leaf(d, t), leaf(d, d)});        // values, positions innermost
        pairs.push_back({leaf(w, t, h), leaf(w, t, h)});  // scores
        pairs.push_back({leaf(t, w, h), leaf(t, t, h)});  // mixing
        pairs.push_back({leaf(d, f), leaf(d, t)});
        pairs.push_back({leaf(f, d), leaf(f, t)});
    }
    for (std::uint64_t l = 0; l < s.layers; ++l)
        pairs.push_back({leaf(d, d), leaf(d, t)}), pairs.push_back({leaf(d, t), leaf(d, d)});
    p.inputs.reset(ggml_backend_alloc_ctx_tensors(in, backend));
    std::mt19937 rng(5);
    std::normal_distribution<float> normal(0.0f, 0.2f);
    for (ggml_tensor* x = ggml_get_first_tensor(in); x; x = ggml_get_next_tensor(in, x)) {
        std::vector<float> values(ggml_nelements(x));
        for (float& v : values)
            v = normal(rng);
        ggml_backend_tensor_set(x, values.data(), 0, values.size() * sizeof(float));
    }
    p.graph = whisper::new_graph_context(4096);
    for (const Pair& pair : pairs)
        ggml_build_forward_expand(p.graph.graph, ggml_mul_mat(p.graph.ctx.get(), pair.a, pair.b));
    p.allocator.reset(ggml_gallocr_new(ggml_backend_get_default_buffer_type(backend)));
    ggml_gallocr_alloc_graph(p.allocator.get(), p.graph.graph);
    return p;
}

int run(const Shape& shape) {
    testing::TempDir dir;
    testing::TinyWhisper options{.seed = 1,
                                 .d_model = shape.d_model,
                                 .heads = shape.heads,
                                 .encoder_layers = shape.layers,
                                 .decoder_layers = shape.layers,
                                 .ffn = 4 * shape.d_model,
                                 .vocab_size = 51864,
                                 .max_target_positions = 448,
                                 .scale = 0.05f};
    if (!testing::write_tiny_whisper(dir.path(), options)) {
        std::printf("could not write the benchmark model\n");
        return 1;
    }
    auto model = load_whisper_model(dir.path());
    if (!model.ok()) {
        std::printf("load failed: %s\n", model.error().message.c_str());
        return 1;
    }
    WhisperNetwork& network = **model->network->lock().value();
    network.set_threads(kThreads);

    std::vector<float> mel(80 * 3000);
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> level(-1.5f, 1.0f);
    for (float& v : mel)
        v = level(rng);

    auto backend = std::get<ggml_backend_ptr>(whisper::make_cpu_backend());
    whisper::set_cpu_threads(backend.get(), kThreads);
    Products products = build_products(backend.get(), shape);

    double ours = 1e9, direct = 1e9;
    for (int round = 0; round <= kRounds; ++round) {  // round 0 warms up
        auto start = Clock::now();
        auto features = network.encode(mel);
        const double o = seconds_since(start);
        if (!features.ok()) {
            std::printf("encode failed: %s\n", features.error().message.c_str());
            return 1;
        }
        start = Clock::now();
        ggml_backend_graph_compute(backend.get(), products.graph.graph);
        const double p = seconds_since(start);
        if (round == 0) continue;
        ours = std::min(ours, o);
        direct = std::min(direct, p);
        std::printf("  %s round %d: encoder %.3f s, products %.3f s\n", shape.name, round, o, p);
    }
    std::printf("%s encoder per 30 s window: %.3f s (best of %d, %d threads)\n", shape.name, ours, kRounds,
                kThreads);
    std::printf("%s matrix products alone: %.3f s\n", shape.name, direct);
    std::printf("%s ratio products / encoder: %.3f (target >= 0.7)\n", shape.name, direct / ours);
    return 0;
}

}  // namespace

int main() {
    const Shape shapes[] = {{"tiny.en", 384, 6, 4}, {"base.en", 512, 8, 6}};
    int failures = 0;
    for (const Shape& shape : shapes)
        failures += run(shape);
    return failures == 0 ? 0 : 1;
}
