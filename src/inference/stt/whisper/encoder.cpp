// The encoder graph (two convolutions, position table, pre-norm Transformer layers, closing norm) and the
// cross-attention keys and values of every decoder layer, computed once per window.
#include "inference/stt/whisper/network.h"
#include "inference/stt/whisper/network_ops.h"
#include "inference/stt/whisper/voice_error.h"

#include <ggml-alloc.h>

#include <cmath>

namespace quorvel {

using namespace whisper;

namespace {

// A 1-D convolution with kernel 3 over `input` ([time, channels]) with one zero at each end: unfolded
// into columns, then one matrix product, so it runs in 32-bit floats throughout.
ggml_tensor* conv3_columns(ggml_context* ctx, ggml_tensor* kernel, ggml_tensor* input, int stride) {
    // The kernel tensor supplies only its shape here; its weights enter in the matrix product that
    // follows. With one zero at each end, 3000 steps stay 3000 at stride 1 and become 1500 at
    // stride 2.
    return ggml_im2col(ctx, kernel, input, stride, 0, 1, 0, 1, 0, false, GGML_TYPE_F32);
}

// Merges kernel width and input channels into one dimension, to match the unfolded columns: a [3,
// 80, d] kernel becomes [240, d], one row of weights per output channel.
ggml_tensor* flat_kernel(ggml_context* ctx, ggml_tensor* kernel) {
    return ggml_reshape_2d(ctx, kernel, kernel->ne[0] * kernel->ne[1], kernel->ne[2]);
}

}  // namespace

// Runs two graphs in sequence: the encoder writes `window_.features`, then the cross-attention
// graph reads them. The returned value holds handles to tensors in this network's single window
// buffer, so the next call overwrites what an earlier result refers to.
Result<WindowFeatures> WhisperNetwork::encode(std::span<const float> mel) {
    const std::int64_t bands = static_cast<std::int64_t>(config_.num_mel_bins);
    const std::int64_t d = static_cast<std::int64_t>(config_.d_model);
    if (static_cast<std::int64_t>(mel.size()) != bands * kEncoderMelFrames)
        return voice_transcription_error("encode", "the log-mel array has " + std::to_string(mel.size()) +
                                                       " values, expected " +
                                                       std::to_string(bands * kEncoderMelFrames));
    // The graph adds one table row to each audio position, so a shorter table would be read past
    // its end. A longer one is accepted, and its first rows are used.
    if (config_.max_source_positions < static_cast<std::uint64_t>(kAudioPositions))
        return voice_transcription_error("encode", "the position table has " +
                                                       std::to_string(config_.max_source_positions) +
                                                       " rows, fewer than the 1500 audio positions");

    encoder_run_.graph = new_graph_context(256 + 160 * weights_.encoder_layers.size());
    ggml_context* ctx = encoder_run_.graph.ctx.get();
    // Time is the innermost dimension, which matches the band-major array of
    // `log_mel_spectrogram`, so the values can be copied in unchanged.
    ggml_tensor* input = ggml_new_tensor_2d(ctx, GGML_TYPE_F32, kEncoderMelFrames, bands);
    ggml_set_input(input);

    // conv1 gives [time, d] (time innermost), which is the layout conv2 unfolds; conv2 gives [d, time].
    ggml_tensor* cur =
        ggml_mul_mat(ctx, conv3_columns(ctx, weights_.conv1_w, input, 1), flat_kernel(ctx, weights_.conv1_w));
    // The output is [time, d] here, so the bias is reshaped to [1, d] to repeat along time. After
    // conv2 the channels are innermost and its bias needs no reshape.
    cur = ggml_gelu_erf(ctx, ggml_add(ctx, cur, ggml_reshape_2d(ctx, weights_.conv1_b, 1, d)));
    ggml_tensor* columns = conv3_columns(ctx, weights_.conv2_w, cur, 2);
    // The kernel is the first operand this time, which puts the channels innermost: [d, time], the
    // layout the position table and the layers use.
    cur = ggml_mul_mat(ctx, flat_kernel(ctx, weights_.conv2_w),
                       ggml_reshape_2d(ctx, columns, columns->ne[0], columns->ne[1]));
    cur = ggml_gelu_erf(ctx, ggml_add(ctx, cur, weights_.conv2_b));
    const std::int64_t positions = cur->ne[1];
    cur = ggml_add(
        ctx, cur,
        ggml_view_2d(ctx, weights_.encoder_positions, d, positions, weights_.encoder_positions->nb[1], 0));

    const int heads = static_cast<int>(config_.encoder_attention_heads);
    for (const EncoderLayer& layer : weights_.encoder_layers) {
        ggml_tensor* x = layer_norm(ctx, cur, layer.attn_norm);
        cur = ggml_add(ctx, cur, self_attention(ctx, x, layer.attn, heads, false));
        x = layer_norm(ctx, cur, layer.ffn_norm);
        cur = ggml_add(ctx, cur, feed_forward(ctx, x, layer.ffn));
    }
    cur = layer_norm(ctx, cur, weights_.encoder_norm);
    // Must hold before the copy below, whose target has exactly `kAudioPositions` columns; ggml
    // aborts on a copy between different element counts.
    if (positions != kAudioPositions)
        return voice_transcription_error("encode",
                                         "the convolutions gave " + std::to_string(positions) + " positions");
    // Created by the first call and then reused, as its shape depends only on the configuration.
    if (!window_buffer_)
        if (auto why = make_window_buffer()) return voice_transcription_error("encode", *why);
    // The copy moves the result out of the graph allocator's memory, which later runs reuse, into
    // the window's own buffer. It is also the node that pulls the whole encoder into the graph.
    ggml_build_forward_expand(encoder_run_.graph.graph, ggml_cpy(ctx, cur, window_.features));

    if (!encoder_run_.allocator)
        encoder_run_.allocator.reset(ggml_gallocr_new(ggml_backend_get_default_buffer_type(backend_.get())));
    if (!ggml_gallocr_alloc_graph(encoder_run_.allocator.get(), encoder_run_.graph.graph))
        return voice_transcription_error("encode", "cannot allocate the encoder's buffers");
    // The input tensor has no memory until the graph is allocated, so the samples' mel values go
    // in after that and before the computation.
    ggml_backend_tensor_set(input, mel.data(), 0, mel.size() * sizeof(float));
    QV_TRY_STATUS(compute(encoder_run_, "encode"));
    // Without decoder layers there are no keys or values to compute, and the second graph would be
    // empty.
    if (weights_.decoder_layers.empty()) return window_;

    // The decoder's cross-attention reads the same keys and values at every step of the window.
    cross_run_.graph = new_graph_context(64 + 32 * weights_.decoder_layers.size());
    ctx = cross_run_.graph.ctx.get();
    const std::int64_t decoder_heads = static_cast<std::int64_t>(config_.decoder_attention_heads);
    // Width of one attention head: d = 512 with 8 heads gives 64. The reshapes below need the
    // division to be exact.
    const std::int64_t width = d / decoder_heads;
    for (size_t i = 0; i < weights_.decoder_layers.size(); ++i) {
        const DecoderLayer& layer = weights_.decoder_layers[i];
        // Reads the finished features from the window buffer, so the encoder graph must already
        // have been computed.
        ggml_tensor* k = ggml_mul_mat(ctx, layer.cross.k_w, window_.features);
        ggml_tensor* v = transposed_values(ctx, window_.features, layer.cross);
        // Splits [d, positions] into heads, then swaps the last two dimensions to get [width,
        // positions, heads], the shape of `cross_keys`.
        k = ggml_permute(ctx, ggml_reshape_3d(ctx, k, width, decoder_heads, positions), 0, 2, 1, 3);
        // The values arrive already transposed, with positions innermost, so splitting off the
        // heads takes no permute.
        v = ggml_reshape_3d(ctx, v, positions, width, decoder_heads);
        ggml_build_forward_expand(cross_run_.graph.graph, ggml_cpy(ctx, k, window_.cross_keys[i]));
        ggml_build_forward_expand(cross_run_.graph.graph, ggml_cpy(ctx, v, window_.cross_values[i]));
    }
    if (!cross_run_.allocator)
        cross_run_.allocator.reset(ggml_gallocr_new(ggml_backend_get_default_buffer_type(backend_.get())));
    if (!ggml_gallocr_alloc_graph(cross_run_.allocator.get(), cross_run_.graph.graph))
        return voice_transcription_error("encode", "cannot allocate the cross-attention buffers");
    QV_TRY_STATUS(compute(cross_run_, "encode"));
    return window_;
}

// Returns the reason for a failure, or nothing on success. The tensors are described first and
// then given memory together in one backend buffer.
std::optional<std::string> WhisperNetwork::make_window_buffer() {
    const std::int64_t d = static_cast<std::int64_t>(config_.d_model);
    const std::int64_t heads = static_cast<std::int64_t>(config_.decoder_attention_heads);
    ggml_init_params params{};
    // Room for the descriptors alone: one for the features and two for each decoder layer, so 4
    // layers need 9.
    params.mem_size = ggml_tensor_overhead() * (1 + 2 * weights_.decoder_layers.size());
    params.no_alloc = true;
    window_ctx_.reset(ggml_init(params));
    if (!window_ctx_) return std::string("no memory for the window's tensors");
    window_.features = ggml_new_tensor_2d(window_ctx_.get(), GGML_TYPE_F32, d, kAudioPositions);
    for (size_t i = 0; i < weights_.decoder_layers.size(); ++i) {
        window_.cross_keys.push_back(
            ggml_new_tensor_3d(window_ctx_.get(), GGML_TYPE_F32, d / heads, kAudioPositions, heads));
        window_.cross_values.push_back(
            ggml_new_tensor_3d(window_ctx_.get(), GGML_TYPE_F32, kAudioPositions, d / heads, heads));
    }
    window_buffer_.reset(ggml_backend_alloc_ctx_tensors(window_ctx_.get(), backend_.get()));
    if (!window_buffer_) {
        // Drops the handles so that a later `encode`, which tries again while the buffer is null,
        // does not append a second set after them.
        window_ = WindowFeatures{};
        return std::string("cannot allocate the window's features");
    }
    return std::nullopt;
}

// Copies the features out of the backend's memory, one position's d values after another. Call it
// before the next `encode` replaces them.
std::vector<float> WhisperNetwork::read_features(const WindowFeatures& window) const {
    std::vector<float> values(static_cast<size_t>(ggml_nelements(window.features)));
    ggml_backend_tensor_get(window.features, values.data(), 0, values.size() * sizeof(float));
    return values;
}

// Common last step of the encoder, cross-attention and decoder runs. The graph must be allocated
// and its inputs filled beforehand; `step` labels the error.
Result<Unit> WhisperNetwork::compute(GraphRun& run, const char* step) {
    ggml_status status = ggml_backend_graph_compute(backend_.get(), run.graph.graph);
    if (status != GGML_STATUS_SUCCESS) return voice_transcription_error(step, ggml_status_to_string(status));
    return Unit{};
}

}  // namespace quorvel
