// Attention follows the published model: queries scaled by 1/sqrt(head width), keys without bias,
// softmax over keys, heads concatenated and projected back.
#include "inference/stt/whisper/network_ops.h"

#include <cmath>

namespace quorvel::whisper {

namespace {

// The weight is laid out [inputs, outputs], so the product is [outputs, positions] and the bias
// repeats over the positions. The key projection passes a null bias.
ggml_tensor* linear(ggml_context* ctx, ggml_tensor* x, ggml_tensor* weight, ggml_tensor* bias) {
    ggml_tensor* y = ggml_mul_mat(ctx, weight, x);
    return bias ? ggml_add(ctx, y, bias) : y;
}

}  // namespace

ggml_tensor* transposed_values(ggml_context* ctx, ggml_tensor* x, const AttentionWeights& attn) {
    const std::int64_t d = attn.v_w->ne[1];
    // Reshaped to [1, d], the bias gives each output channel its own value across all positions;
    // as plain [d] it would line up with the positions instead.
    return ggml_add(ctx, ggml_mul_mat(ctx, x, attn.v_w), ggml_reshape_2d(ctx, attn.v_b, 1, d));
}

ggml_tensor* layer_norm(ggml_context* ctx, ggml_tensor* x, const NormWeights& norm) {
    return ggml_add(ctx, ggml_mul(ctx, ggml_norm(ctx, x, 1e-5f), norm.weight), norm.bias);
}

ggml_tensor* attend(ggml_context* ctx, ggml_tensor* x, const AttentionWeights& attn, ggml_tensor* keys,
                    ggml_tensor* values, bool causal) {
    // Head width and count are read from the keys, whose positions may differ in number from those
    // of `x`, as in cross-attention.
    const std::int64_t width = keys->ne[0];
    const std::int64_t heads = keys->ne[2];
    const std::int64_t positions = x->ne[1];
    ggml_tensor* q = ggml_reshape_3d(ctx, linear(ctx, x, attn.q_w, attn.q_b), width, heads, positions);
    q = ggml_cont(ctx, ggml_permute(ctx, q, 0, 2, 1, 3));  // [width, positions, heads]

    ggml_tensor* scores = ggml_mul_mat(ctx, keys, q);  // [key positions, query positions, heads]
    // Masking must come before the softmax: a score of minus infinity becomes a weight of exactly
    // 0, and the remaining weights still sum to 1.
    if (causal) scores = ggml_diag_mask_inf(ctx, scores, 0);
    scores = ggml_soft_max_ext(ctx, scores, nullptr, 1.0f / std::sqrt(static_cast<float>(width)), 0.0f);

    ggml_tensor* mixed = ggml_mul_mat(ctx, values, scores);  // [width, query positions, heads]
    // Heads go back next to width, and the copy makes them contiguous so they can be read as one
    // d_model axis.
    mixed = ggml_cont_2d(ctx, ggml_permute(ctx, mixed, 0, 2, 1, 3), width * heads, positions);
    return linear(ctx, mixed, attn.o_w, attn.o_b);
}

ggml_tensor* self_attention(ggml_context* ctx, ggml_tensor* x, const AttentionWeights& attn, int heads,
                            bool causal) {
    const std::int64_t width = x->ne[0] / heads;
    const std::int64_t positions = x->ne[1];
    ggml_tensor* k = ggml_reshape_3d(ctx, linear(ctx, x, attn.k_w, nullptr), width, heads, positions);
    ggml_tensor* keys = ggml_cont(ctx, ggml_permute(ctx, k, 0, 2, 1, 3));
    // No permute is needed here: with positions innermost, each head's channels already lie
    // together. With d_model 384 and 6 heads, channels 0 to 63 are head 0.
    ggml_tensor* values = ggml_reshape_3d(ctx, transposed_values(ctx, x, attn), positions, width, heads);
    return attend(ctx, x, attn, keys, values, causal);
}

ggml_tensor* feed_forward(ggml_context* ctx, ggml_tensor* x, const FeedForwardWeights& ffn) {
    ggml_tensor* hidden = ggml_gelu_erf(ctx, linear(ctx, x, ffn.fc1_w, ffn.fc1_b));
    return linear(ctx, hidden, ffn.fc2_w, ffn.fc2_b);
}

}  // namespace quorvel::whisper
