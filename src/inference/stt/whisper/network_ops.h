// The graph pieces the encoder and the decoder share: layer norm, attention and the feed-forward block,
// over activations laid out [d_model, positions].
#pragma once

#include "inference/stt/whisper/network.h"

namespace quorvel::whisper {

// Layer norm with eps 1e-5, then the learned scale and shift.
ggml_tensor* layer_norm(ggml_context* ctx, ggml_tensor* x, const NormWeights& norm);

// Multi-head self-attention of `x`; `causal` hides later positions from earlier ones.
ggml_tensor* self_attention(ggml_context* ctx, ggml_tensor* x, const AttentionWeights& attn, int heads,
                            bool causal);

// Multi-head attention of the queries of `x` over precomputed keys ([head width, positions, heads]) and
// values ([positions, head width, heads]).
ggml_tensor* attend(ggml_context* ctx, ggml_tensor* x, const AttentionWeights& attn, ggml_tensor* keys,
                    ggml_tensor* values, bool causal);

// The value projection of `x` with positions innermost ([positions, d_model]): the product taken the other
// way round, so attention's mixing needs no transposed copy.
ggml_tensor* transposed_values(ggml_context* ctx, ggml_tensor* x, const AttentionWeights& attn);

// fc2(gelu(fc1(x))) with the exact (erf) GELU.
ggml_tensor* feed_forward(ggml_context* ctx, ggml_tensor* x, const FeedForwardWeights& ffn);

}  // namespace quorvel::whisper
