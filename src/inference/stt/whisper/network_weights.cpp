// Building the network from the mapped weights: every tensor of the Hugging Face Whisper checkpoint
// names checked against the configuration first, then allocated once and converted in place.
#include "inference/stt/whisper/network.h"

#include <ggml-alloc.h>

#include <utility>

namespace quorvel {

namespace {

using whisper::AttentionWeights;
using whisper::FeedForwardWeights;
using whisper::NormWeights;

// A weight the network needs: its checkpoint name, its shape outermost first, and where it goes.
struct Wanted {
    std::string name;
    std::vector<std::uint64_t> shape;
    // Points into the network's own Weights, so the struct and its layer vectors must not move
    // between `add` and the creation of the tensor.
    ggml_tensor** slot;
    // Set by `match`; points into the SafetensorsFile, which has to outlive the list.
    const SafeTensor* source = nullptr;
};

std::string shape_text(const std::vector<std::uint64_t>& shape) {
    std::string text = "[";
    for (size_t i = 0; i < shape.size(); ++i)
        text += (i ? ", " : "") + std::to_string(shape[i]);
    return text + "]";
}

// Collects what the network needs before anything is allocated: the `add` family only records
// names, shapes and destinations, `match` ties each one to a tensor of the file, and `build` then
// walks `wanted` to create and fill them.
class WeightList {
  public:
    explicit WeightList(std::uint64_t d) : d_(d) {}

    void add(std::string name, std::vector<std::uint64_t> shape, ggml_tensor** slot) {
        wanted_.push_back({std::move(name), std::move(shape), slot});
    }
    void norm(const std::string& prefix, NormWeights& norm) {
        add(prefix + ".weight", {d_}, &norm.weight);
        add(prefix + ".bias", {d_}, &norm.bias);
    }
    void attention(const std::string& prefix, AttentionWeights& attn) {
        add(prefix + ".q_proj.weight", {d_, d_}, &attn.q_w);
        add(prefix + ".q_proj.bias", {d_}, &attn.q_b);
        add(prefix + ".k_proj.weight", {d_, d_}, &attn.k_w);  // the key projection has no bias
        add(prefix + ".v_proj.weight", {d_, d_}, &attn.v_w);
        add(prefix + ".v_proj.bias", {d_}, &attn.v_b);
        add(prefix + ".out_proj.weight", {d_, d_}, &attn.o_w);
        add(prefix + ".out_proj.bias", {d_}, &attn.o_b);
    }
    // The feed-forward width is not in the configuration: the first layer's weight gives it.
    void feed_forward(const std::string& prefix, const SafetensorsFile& file, FeedForwardWeights& ffn) {
        // Width stays 0 when fc1 is absent or not two-dimensional. No special error is needed,
        // since `match` then refuses fc1.weight, the first entry added below. For a fc1 of [1536,
        // 384] the bias must be [1536] and fc2 [384, 1536].
        std::uint64_t width = 0;
        if (const SafeTensor* fc1 = file.find(prefix + ".fc1.weight"); fc1 && fc1->shape.size() == 2)
            width = fc1->shape[0];
        add(prefix + ".fc1.weight", {width, d_}, &ffn.fc1_w);
        add(prefix + ".fc1.bias", {width}, &ffn.fc1_b);
        add(prefix + ".fc2.weight", {d_, width}, &ffn.fc2_w);
        add(prefix + ".fc2.bias", {d_}, &ffn.fc2_b);
    }

    // Finds each weight and checks its shape; the first mismatch as text.
    std::optional<std::string> match(const SafetensorsFile& file) {
        for (Wanted& weight : wanted_) {
            weight.source = file.find(weight.name);
            if (!weight.source) return "tensor " + weight.name + " is missing";
            // The test for a leading 0 matters even when both shapes agree: a fc1 of [0, d_model]
            // would otherwise confirm the width that was read from it.
            if (weight.source->shape != weight.shape || weight.shape.empty() || weight.shape.front() == 0)
                return "tensor " + weight.name + " has shape " + shape_text(weight.source->shape) +
                       ", expected " + shape_text(weight.shape);
            // Refusing other dtypes here means a bad file is reported before the weights are
            // allocated, and `copy_as_f32` later meets only dtypes it converts.
            if (!is_float_dtype(weight.source->dtype))
                return "tensor " + weight.name + " has dtype " + weight.source->dtype + ", not a float type";
        }
        return std::nullopt;
    }

    std::vector<Wanted>& wanted() { return wanted_; }

  private:
    std::uint64_t d_;
    std::vector<Wanted> wanted_;
};

std::optional<std::string> check_sizes(const WhisperConfig& config) {
    // Zero has to be refused by itself, because 0 % heads is 0 and would pass the split test
    // below.
    if (config.d_model == 0) return std::string("d_model must be at least 1");
    if (config.vocab_size == 0) return std::string("vocab_size must be at least 1");
    for (auto [heads, side] : {std::pair{config.encoder_attention_heads, "encoder"},
                               std::pair{config.decoder_attention_heads, "decoder"}}) {
        // The zero test comes first so that the remainder never divides by 0. A d_model of 384
        // splits into 6 heads of 64, but 5 heads would leave 4 channels over and is refused.
        if (heads == 0 || config.d_model % heads != 0)
            return "d_model " + std::to_string(config.d_model) + " does not split into " +
                   std::to_string(heads) + " " + side + " attention heads";
    }
    return std::nullopt;
}

}  // namespace

// Runs in a fixed order: check the sizes, list and match the weights, make the back end, create
// tensor descriptions, allocate them together, then convert the data. An early return destroys the
// partly built network through its unique_ptr.
std::variant<std::unique_ptr<WhisperNetwork>, std::string> WhisperNetwork::build(
    const WhisperConfig& config, const SafetensorsFile& file) {
    if (auto why = check_sizes(config)) return *why;
    // The constructor is private, which rules out make_unique. The network is on the heap from the
    // start, so the slot addresses taken below stay valid when the pointer is returned.
    std::unique_ptr<WhisperNetwork> network(new WhisperNetwork(config));
    whisper::Weights& w = network->weights_;
    const std::uint64_t d = config.d_model;

    WeightList list(d);
    // Convolution weights are listed as output channels, input channels, kernel width.
    list.add("model.encoder.conv1.weight", {d, config.num_mel_bins, 3}, &w.conv1_w);
    list.add("model.encoder.conv1.bias", {d}, &w.conv1_b);
    list.add("model.encoder.conv2.weight", {d, d, 3}, &w.conv2_w);
    list.add("model.encoder.conv2.bias", {d}, &w.conv2_b);
    list.add("model.encoder.embed_positions.weight", {config.max_source_positions, d}, &w.encoder_positions);
    // Sized once before the loop, because the list keeps addresses inside the elements and growing
    // the vector later would leave them dangling.
    w.encoder_layers.resize(config.encoder_layers);
    for (std::uint64_t i = 0; i < config.encoder_layers; ++i) {
        const std::string prefix = "model.encoder.layers." + std::to_string(i);
        whisper::EncoderLayer& layer = w.encoder_layers[i];
        list.attention(prefix + ".self_attn", layer.attn);
        list.norm(prefix + ".self_attn_layer_norm", layer.attn_norm);
        list.feed_forward(prefix, file, layer.ffn);
        list.norm(prefix + ".final_layer_norm", layer.ffn_norm);
    }
    list.norm("model.encoder.layer_norm", w.encoder_norm);
    list.add("model.decoder.embed_tokens.weight", {config.vocab_size, d}, &w.token_table);
    list.add("model.decoder.embed_positions.weight", {config.max_target_positions, d}, &w.decoder_positions);
    // As with the encoder, the final size is set before any address is taken.
    w.decoder_layers.resize(config.decoder_layers);
    for (std::uint64_t i = 0; i < config.decoder_layers; ++i) {
        const std::string prefix = "model.decoder.layers." + std::to_string(i);
        whisper::DecoderLayer& layer = w.decoder_layers[i];
        list.attention(prefix + ".self_attn", layer.attn);
        list.norm(prefix + ".self_attn_layer_norm", layer.attn_norm);
        list.attention(prefix + ".encoder_attn", layer.cross);
        list.norm(prefix + ".encoder_attn_layer_norm", layer.cross_norm);
        list.feed_forward(prefix, file, layer.ffn);
        list.norm(prefix + ".final_layer_norm", layer.ffn_norm);
    }
    list.norm("model.decoder.layer_norm", w.decoder_norm);
    // Only listed names are looked up, so further tensors in the file are ignored.
    if (auto why = list.match(file)) return *why;

    auto backend = whisper::make_cpu_backend();
    if (auto* why = std::get_if<std::string>(&backend)) return *why;
    network->backend_ = std::get<ggml_backend_ptr>(std::move(backend));
    // Needs `backend_`, so it has to follow the assignment above.
    network->set_threads(whisper::default_cpu_threads());

    ggml_init_params params{};
    // Room for one description per weight and one to spare. With no_alloc the context holds no
    // tensor data, which comes from the back-end buffer, so this size does not depend on how large
    // the weights are.
    params.mem_size = ggml_tensor_overhead() * (list.wanted().size() + 1);
    params.no_alloc = true;
    network->weight_ctx_.reset(ggml_init(params));
    if (!network->weight_ctx_) return std::string("no memory for the weight list");
    for (Wanted& weight : list.wanted()) {
        // ggml counts dimensions innermost first.
        int64_t ne[GGML_MAX_DIMS] = {1, 1, 1, 1};
        const size_t rank = weight.shape.size();
        // Keeps the loop below inside `ne`, which has GGML_MAX_DIMS entries.
        if (rank > GGML_MAX_DIMS) return "tensor " + weight.name + " has too many dimensions";
        // Reverses the order, so a checkpoint shape of [384, 80, 3] becomes ne = {3, 80, 384, 1};
        // unused dimensions stay 1.
        for (size_t i = 0; i < rank; ++i)
            ne[i] = static_cast<int64_t>(weight.shape[rank - 1 - i]);
        *weight.slot = ggml_new_tensor(network->weight_ctx_.get(), GGML_TYPE_F32, static_cast<int>(rank), ne);
        ggml_set_name(*weight.slot, weight.name.c_str());
    }
    // Gives every tensor of the context its memory, so all of them must exist by now; their `data`
    // pointers are usable only after this call.
    network->weight_buffer_.reset(
        ggml_backend_alloc_ctx_tensors(network->weight_ctx_.get(), network->backend_.get()));
    if (!network->weight_buffer_) return std::string("cannot allocate the weights");
    ggml_backend_buffer_set_usage(network->weight_buffer_.get(), GGML_BACKEND_BUFFER_USAGE_WEIGHTS);
    // `match` proved the shapes equal, so each destination holds exactly as many floats as its
    // source has elements. Once this loop ends the network holds its own copies and no longer
    // needs the file.
    for (Wanted& weight : list.wanted()) {
        // The CPU back end's buffers are host memory: convert straight from the mapping into place.
        if (auto why = copy_as_f32(*weight.source, static_cast<float*>((*weight.slot)->data)))
            return "tensor " + weight.name + ": " + *why;
    }
    return network;
}

// Members are destroyed in reverse order of declaration, so the graph runs, buffers and contexts
// go before the back end they were made with. Keep `backend_` declared ahead of them.
WhisperNetwork::~WhisperNetwork() = default;

// Requires the back end to exist, which holds for any network that `build` has returned.
void WhisperNetwork::set_threads(int threads) {
    whisper::set_cpu_threads(backend_.get(), threads);
}

}  // namespace quorvel
