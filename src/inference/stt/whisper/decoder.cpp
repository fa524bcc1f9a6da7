// One decoder run: the whole token list through the causal layers with cross-attention over the window's
// audio, and the logits of the last position against the token table.
#include "inference/stt/whisper/network.h"
#include "inference/stt/whisper/network_ops.h"
#include "inference/stt/whisper/voice_error.h"

#include <ggml-alloc.h>

namespace quorvel {

using namespace whisper;

// Builds a fresh graph over the full token list on each call; no self-attention state is kept from
// the previous call, so the caller passes the whole sequence again. The result is `vocab_size` raw
// scores, with no softmax applied. `window` must come from `encode` on this network.
Result<std::vector<float>> WhisperNetwork::last_logits(std::span<const std::uint32_t> tokens,
                                                       const WindowFeatures& window,
                                                       const std::string& step) {
    const std::string input_step = step + " input";
    // With no tokens there is no last position, and the view offset below would be computed from n
    // - 1 = -1.
    if (tokens.empty()) return voice_transcription_error(input_step, "no tokens");
    // Ids select rows of the token table, so with a vocabulary of 51865 the last valid id is
    // 51864.
    for (std::uint32_t id : tokens)
        if (id >= config_.vocab_size)
            return voice_transcription_error(input_step, "token id " + std::to_string(id) +
                                                             " is outside the vocabulary of " +
                                                             std::to_string(config_.vocab_size));
    // Token i takes row i of the position table, so a list exactly as long as the table still
    // fits.
    if (tokens.size() > config_.max_target_positions)
        return voice_transcription_error(step, std::to_string(tokens.size()) +
                                                   " tokens do not fit the position table of " +
                                                   std::to_string(config_.max_target_positions));
    // The layer loop indexes the cross-attention keys and values by decoder layer; a
    // default-constructed window has none.
    if (window.cross_keys.size() != weights_.decoder_layers.size())
        return voice_transcription_error(step, "the window's audio features are missing");

    const std::int64_t d = static_cast<std::int64_t>(config_.d_model);
    const std::int64_t n = static_cast<std::int64_t>(tokens.size());
    // The node budget grows with the depth: 4 layers give 256 + 640 = 896 nodes. Replacing the
    // graph also frees the previous call's tensors.
    decoder_run_.graph = new_graph_context(256 + 160 * weights_.decoder_layers.size());
    ggml_context* ctx = decoder_run_.graph.ctx.get();
    ggml_tensor* ids = ggml_new_tensor_1d(ctx, GGML_TYPE_I32, n);
    ggml_set_input(ids);

    ggml_tensor* cur = ggml_get_rows(ctx, weights_.token_table, ids);
    cur = ggml_add(ctx, cur,
                   ggml_view_2d(ctx, weights_.decoder_positions, d, n, weights_.decoder_positions->nb[1], 0));
    const int heads = static_cast<int>(config_.decoder_attention_heads);
    for (size_t i = 0; i < weights_.decoder_layers.size(); ++i) {
        const DecoderLayer& layer = weights_.decoder_layers[i];
        ggml_tensor* x = layer_norm(ctx, cur, layer.attn_norm);
        cur = ggml_add(ctx, cur, self_attention(ctx, x, layer.attn, heads, true));
        x = layer_norm(ctx, cur, layer.cross_norm);
        cur = ggml_add(ctx, cur,
                       attend(ctx, x, layer.cross, window.cross_keys[i], window.cross_values[i], false));
        x = layer_norm(ctx, cur, layer.ffn_norm);
        cur = ggml_add(ctx, cur, feed_forward(ctx, x, layer.ffn));
    }
    cur = layer_norm(ctx, cur, weights_.decoder_norm);
    // Takes just the last column: with 5 tokens the offset is 4 columns. The product with the
    // token table is then done for one position instead of n.
    ggml_tensor* last = ggml_view_2d(ctx, cur, d, 1, cur->nb[1], static_cast<size_t>(n - 1) * cur->nb[1]);
    // The embedding table doubles as the output projection, so each score is the dot product of a
    // token's embedding with the final state.
    ggml_tensor* logits = ggml_mul_mat(ctx, weights_.token_table, last);  // [vocab, 1]
    // Marked as an output so that the allocator does not hand its memory to another tensor before
    // it is read back.
    ggml_set_output(logits);
    ggml_build_forward_expand(decoder_run_.graph.graph, logits);

    if (!decoder_run_.allocator)
        decoder_run_.allocator.reset(ggml_gallocr_new(ggml_backend_get_default_buffer_type(backend_.get())));
    if (!ggml_gallocr_alloc_graph(decoder_run_.allocator.get(), decoder_run_.graph.graph))
        return voice_transcription_error(step, "cannot allocate the decoder's buffers");
    // The ids can be written only now, because `ids` has no memory until the graph is allocated.
    // They are converted first to match the tensor's 32-bit signed type.
    std::vector<std::int32_t> id_values(tokens.begin(), tokens.end());
    ggml_backend_tensor_set(ids, id_values.data(), 0, id_values.size() * sizeof(std::int32_t));
    QV_TRY_STATUS(compute(decoder_run_, step.c_str()));

    std::vector<float> values(static_cast<size_t>(config_.vocab_size));
    ggml_backend_tensor_get(logits, values.data(), 0, values.size() * sizeof(float));
    return values;
}

}  // namespace quorvel
