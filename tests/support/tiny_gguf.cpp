// Tiny GGUF writer over ggml's gguf API.
#include "support/tiny_gguf.h"

#include <ggml.h>
#include <gguf.h>

#include <random>
#include <string>
#include <vector>

namespace quorvel::testing {
namespace {

// Assembles a small llama model in memory and writes it as one GGUF file. Vocabulary and metadata
// go into a gguf context and weights into tensors of a ggml context, so both must live until the
// write. The vocabulary is the 256 byte tokens, the merged tokens and then the control tokens;
// that order fixes the ids the header's constants name. Weights come from a seeded generator, or
// are zeros with a successor table patched in afterwards.
std::string cp_to_utf8(uint32_t cp) {
    std::string s;
    if (cp < 0x80) {
        s += char(cp);
    } else if (cp < 0x800) {
        // U+0120 becomes C4 A0: 0x120 >> 6 is 4, and the low six bits are 0x20.
        s += char(0xC0 | (cp >> 6));
        s += char(0x80 | (cp & 0x3F));
    } else {
        s += char(0xE0 | (cp >> 12));
        s += char(0x80 | ((cp >> 6) & 0x3F));
        s += char(0x80 | (cp & 0x3F));
    }
    return s;
}

// GPT-2's byte-to-unicode form: printable bytes stand for themselves, the rest map to U+0100 on.
std::vector<std::string> byte_tokens() {
    std::vector<std::string> out(256);
    int n = 0;
    for (int b = 0; b < 256; b++) {
        // Bytes 0 to 32 are the first 33 unprintable ones, so the space, byte 32, gets 256 + 32 =
        // U+0120, the "\xC4\xA0" in the merges below.
        bool printable = (b >= '!' && b <= '~') || (b >= 0xA1 && b <= 0xAC) || (b >= 0xAE && b <= 0xFF);
        out[b] = cp_to_utf8(printable ? b : 256 + n++);
    }
    return out;
}

}  // namespace

bool write_tiny_gguf(const std::filesystem::path& path, const TinyGguf& o) {
    // With the defaults a head has 64 / 4 = 16 dimensions and keys and values have 16 * 2 = 32.
    // n_embd must be a multiple of n_head.
    const uint32_t head_dim = o.n_embd / o.n_head, n_embd_kv = head_dim * o.n_head_kv;
    std::vector<std::string> toks = byte_tokens();
    std::vector<int32_t> types(256, 1);
    // Merges are listed by priority, and both sides of each must already be tokens. "hello" goes h
    // e l l o, he l l o, he ll o, hell o, hello.
    const char* merges[] = {"h e", "l l", "\xC4\xA0 t", "\xC4\xA0t he", "he ll", "hell o"};
    const char* merged[] = {"he", "ll", "\xC4\xA0t", "\xC4\xA0the", "hell", "hello"};
    // These take ids 256 to 261 in order, so adding or removing one moves the control tokens and
    // breaks kTinyBos and kTinyEos.
    for (const char* m : merged) {
        toks.push_back(m);
        types.push_back(1);
    }
    for (const char* control : {"<|endoftext|>", "<|im_start|>", "<|im_end|>"}) {
        toks.push_back(control);
        // Type 3 marks a control token, type 1 above a normal one.
        types.push_back(3);
    }
    const auto n_vocab = static_cast<uint32_t>(toks.size());

    gguf_context* g = gguf_init_empty();
    gguf_set_val_str(g, "general.architecture", "llama");
    gguf_set_val_str(g, "general.name", "tiny-random-llama");
    gguf_set_val_u32(g, "general.alignment", 32);
    gguf_set_val_u32(g, "llama.context_length", o.context_length);
    gguf_set_val_u32(g, "llama.embedding_length", o.n_embd);
    gguf_set_val_u32(g, "llama.block_count", o.n_layer);
    gguf_set_val_u32(g, "llama.feed_forward_length", o.n_ff);
    gguf_set_val_u32(g, "llama.attention.head_count", o.n_head);
    gguf_set_val_u32(g, "llama.attention.head_count_kv", o.n_head_kv);
    gguf_set_val_u32(g, "llama.rope.dimension_count", head_dim);
    gguf_set_val_f32(g, "llama.rope.freq_base", 10000.0f);
    gguf_set_val_f32(g, "llama.attention.layer_norm_rms_epsilon", 1e-5f);
    if (!o.causal) gguf_set_val_bool(g, "llama.attention.causal", false);
    gguf_set_val_u32(g, "llama.vocab_size", n_vocab);
    gguf_set_val_str(g, "tokenizer.ggml.model", "gpt2");
    gguf_set_val_str(g, "tokenizer.ggml.pre", "gpt-2");
    // The pointers refer into toks, which must not change until the array is set.
    std::vector<const char*> tp;
    for (auto& t : toks)
        tp.push_back(t.c_str());
    gguf_set_arr_str(g, "tokenizer.ggml.tokens", tp.data(), tp.size());
    gguf_set_arr_data(g, "tokenizer.ggml.token_type", GGUF_TYPE_INT32, types.data(), types.size());
    gguf_set_arr_str(g, "tokenizer.ggml.merges", merges, sizeof merges / sizeof *merges);
    gguf_set_val_u32(g, "tokenizer.ggml.bos_token_id", kTinyBos);
    gguf_set_val_u32(g, "tokenizer.ggml.eos_token_id", kTinyEos);
    gguf_set_val_u32(g, "tokenizer.ggml.padding_token_id", kTinyBos);
    gguf_set_val_bool(g, "tokenizer.ggml.add_bos_token", false);

    // Counts the floats of every add call below: two vocabulary tables, the output norm, and per
    // layer two norms, four attention matrices and three feed-forward ones. The defaults give
    // 33984 + 2 * 36992 = 107968. A new tensor must be counted here too, as the ggml context has a
    // fixed size.
    const size_t n_floats =
        size_t(n_vocab) * o.n_embd * 2 + o.n_embd +
        size_t(o.n_layer) * (2 * o.n_embd + 2 * size_t(o.n_embd) * o.n_embd +
                             2 * size_t(o.n_embd) * n_embd_kv + 3 * size_t(o.n_embd) * o.n_ff);
    ggml_init_params ip = {n_floats * sizeof(float) + 1024 * ggml_tensor_overhead() + (1 << 20), nullptr,
                           false};
    ggml_context* ctx = ggml_init(ip);
    std::mt19937 rng(o.seed);
    std::normal_distribution<float> nd(0.0f, 0.02f);
    const bool scripted = !o.next.empty();
    // An ne1 of 0 makes a one-dimensional tensor. The returned pointer lets the scripted branch
    // change values after the tensor is registered, since the data is read only when the file is
    // written. Norm weights stay 1 even in a scripted model; zeros there would wipe out the hidden
    // state.
    auto add = [&](const std::string& name, int64_t ne0, int64_t ne1, bool ones) {
        ggml_tensor* t = ne1 ? ggml_new_tensor_2d(ctx, GGML_TYPE_F32, ne0, ne1)
                             : ggml_new_tensor_1d(ctx, GGML_TYPE_F32, ne0);
        ggml_set_name(t, name.c_str());
        auto* d = static_cast<float*>(t->data);
        for (int64_t i = 0; i < ggml_nelements(t); i++)
            d[i] = ones ? 1.0f : scripted ? 0.0f : nd(rng);
        gguf_add_tensor(g, t);
        return d;
    };
    float* embd = add("token_embd.weight", o.n_embd, n_vocab, false);
    add("output_norm.weight", o.n_embd, 0, true);
    float* out = add("output.weight", o.n_embd, n_vocab, false);
    if (scripted) {
        // With every layer zero the last hidden state is the token's own embedding: token t gets the unit
        // vector of a dimension of its own (dimension 0 for the rest), and the output row of its successor
        // reads that dimension.
        int dim = 1;
        for (uint32_t t = 0; t < n_vocab; t++)
            embd[size_t(t) * o.n_embd] = 1.0f;
        // The final RMS norm scales a unit vector by about sqrt(n_embd), 8 by default, so the
        // successor's logit is about 80 while unrelated rows give 0.
        out[size_t(o.next_default) * o.n_embd] = 10.0f;
        for (const auto& [token, successor] : o.next) {
            // Dimension 0 belongs to the default, so a table needs fewer than n_embd entries for
            // each to have its own: with 64, entries 1 to 63 use dimensions 1 to 63.
            const int d = dim++ % int(o.n_embd);
            // Clearing dimension 0 keeps the default successor from scoring as high as the chosen
            // one.
            embd[size_t(token) * o.n_embd] = 0.0f;
            embd[size_t(token) * o.n_embd + d] = 1.0f;
            out[size_t(successor) * o.n_embd + d] = 10.0f;
        }
    }
    for (uint32_t l = 0; l < o.n_layer; l++) {
        std::string p = "blk." + std::to_string(l) + ".";
        add(p + "attn_norm.weight", o.n_embd, 0, true);
        add(p + "attn_q.weight", o.n_embd, o.n_embd, false);
        add(p + "attn_k.weight", o.n_embd, n_embd_kv, false);
        add(p + "attn_v.weight", o.n_embd, n_embd_kv, false);
        add(p + "attn_output.weight", o.n_embd, o.n_embd, false);
        add(p + "ffn_norm.weight", o.n_embd, 0, true);
        add(p + "ffn_gate.weight", o.n_embd, o.n_ff, false);
        add(p + "ffn_up.weight", o.n_embd, o.n_ff, false);
        add(p + "ffn_down.weight", o.n_ff, o.n_embd, false);
    }
    // The last argument false writes the tensor data as well as the metadata.
    const bool ok = gguf_write_to_file(g, path.c_str(), false);
    gguf_free(g);
    ggml_free(ctx);
    return ok;
}

}  // namespace quorvel::testing
