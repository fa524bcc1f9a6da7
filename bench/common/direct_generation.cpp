// The bare llama.cpp generation loop the benchmarks compare with.
#include "common/direct_generation.h"

#include <cstring>
#include <string>
#include <vector>

namespace quorvel::bench {

int direct_generation(llama_model* model, const char* prompt, std::uint32_t context_length,
                      std::uint32_t max_tokens) {
    llama_context_params cparams = llama_context_default_params();
    // The batch is as large as the context, so the whole prompt can be decoded in one call.
    cparams.n_ctx = context_length;
    cparams.n_batch = context_length;
    llama_context* ctx = llama_init_from_model(model, cparams);
    const llama_vocab* vocab = llama_model_get_vocab(model);
    // Room for 512 tokens; the prompt must not need more.
    std::vector<llama_token> tokens(512);
    int n = llama_tokenize(vocab, prompt, static_cast<int>(strlen(prompt)), tokens.data(), 512, true, true);
    tokens.resize(n);
    llama_batch batch = llama_batch_get_one(tokens.data(), n);
    llama_decode(ctx, batch);
    llama_sampler* sampler = llama_sampler_chain_init(llama_sampler_chain_default_params());
    // The chain takes ownership of the greedy sampler, so freeing the chain frees both.
    llama_sampler_chain_add(sampler, llama_sampler_init_greedy());
    int produced = 0;
    std::string text;
    for (std::uint32_t j = 0; j < max_tokens; ++j) {
        // Index -1 reads the logits of the last decoded position, so a decode must come before
        // every sample.
        llama_token token = llama_sampler_sample(sampler, ctx, -1);
        if (llama_vocab_is_eog(vocab, token)) break;
        char piece[256];
        int len = llama_token_to_piece(vocab, token, piece, sizeof piece, 0, false);
        // The piece is not null-terminated, so its length is passed along.
        if (len > 0) text.append(piece, len);
        ++produced;
        // The batch only points at token, so it must be decoded before token leaves scope.
        batch = llama_batch_get_one(&token, 1);
        llama_decode(ctx, batch);
    }
    llama_sampler_free(sampler);
    llama_free(ctx);
    return produced;
}

}  // namespace quorvel::bench
