// Tiny Whisper folders: the same names, shapes and layout as a real checkpoint, at a few thousand weights.
#include "support/tiny_whisper.h"

#include <ggml.h>

#include <cstring>
#include <fstream>
#include <random>

namespace quorvel::testing {

namespace {

// Writes a miniature Whisper checkpoint as config.json, tokenizer.json and model.safetensors.
// Config and tensors are derived from the same options, so their shapes agree. TensorMaker draws
// the weights one after another from one seeded generator, so adding or moving a tensor changes
// the values of those after it. For a forced token some weights are then overwritten, and
// write_safetensors encodes the floats in the chosen type. Two UTF-8 bytes suffice here, as the
// highest code point the tokenizer needs is U+0143.
std::string code_point_utf8(std::uint32_t cp) {
    std::string s;
    if (cp < 0x80) {
        s += char(cp);
    } else {
        s += char(0xC0 | (cp >> 6));
        s += char(0x80 | (cp & 0x3F));
    }
    return s;
}

// Collects named tensors in creation order. It keeps a reference to the options, which must
// outlive it.
class TensorMaker {
  public:
    explicit TensorMaker(const TinyWhisper& options) : options_(options), rng_(options.seed) {}

    // Draws as many values as the product of the shape, with the options' scale as standard
    // deviation around `mean`.
    void random(const std::string& name, std::vector<std::uint64_t> shape, float mean = 0.0f) {
        std::normal_distribution<float> normal(mean, options_.scale);
        TinyTensor tensor{name, std::move(shape), {}};
        tensor.values.resize(count(tensor.shape));
        for (float& v : tensor.values)
            v = normal(rng_);
        tensors_.push_back(std::move(tensor));
    }
    // Weights centre on 1 and biases on 0, so a norm roughly keeps the scale of its normalized
    // input.
    void norm(const std::string& prefix) {
        random(prefix + ".weight", {options_.d_model}, 1.0f);
        random(prefix + ".bias", {options_.d_model});
    }
    // Whisper's key projection has no bias, so none is made for k_proj.
    void attention(const std::string& prefix) {
        const std::uint64_t d = options_.d_model;
        random(prefix + ".q_proj.weight", {d, d});
        random(prefix + ".q_proj.bias", {d});
        random(prefix + ".k_proj.weight", {d, d});
        random(prefix + ".v_proj.weight", {d, d});
        random(prefix + ".v_proj.bias", {d});
        random(prefix + ".out_proj.weight", {d, d});
        random(prefix + ".out_proj.bias", {d});
    }
    // Shapes are {outputs, inputs}: fc1 widens d_model to ffn and fc2 narrows it back.
    void feed_forward(const std::string& prefix) {
        random(prefix + ".fc1.weight", {options_.ffn, options_.d_model});
        random(prefix + ".fc1.bias", {options_.ffn});
        random(prefix + ".fc2.weight", {options_.d_model, options_.ffn});
        random(prefix + ".fc2.bias", {options_.d_model});
    }
    // The reference holds only until the next tensor is added, which may move the vector's
    // storage.
    TinyTensor& last() { return tensors_.back(); }
    std::vector<TinyTensor> take() { return std::move(tensors_); }

  private:
    static size_t count(const std::vector<std::uint64_t>& shape) {
        size_t n = 1;
        for (auto dim : shape)
            n *= dim;
        return n;
    }
    const TinyWhisper& options_;
    std::mt19937 rng_;
    std::vector<TinyTensor> tensors_;
};

void put_f16(std::string& out, float value) {
    ggml_fp16_t half = ggml_fp32_to_fp16(value);
    out.append(reinterpret_cast<const char*>(&half), 2);
}

void put_bf16(std::string& out, float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, 4);
    // bfloat16 keeps a float's upper 16 bits, so the addition must carry into them when the lower
    // half rounds up. The tie 0x3F808000 has an even upper half and becomes 0x3F80FFFF, kept as
    // 0x3F80; 0x3F818000 has an odd one and becomes 0x3F820000, kept as 0x3F82.
    bits += 0x7FFF + ((bits >> 16) & 1);  // round to nearest even
    std::uint16_t high = static_cast<std::uint16_t>(bits >> 16);
    out.append(reinterpret_cast<const char*>(&high), 2);
}

}  // namespace

// Encoder and decoder share one head count and one feed-forward width, matching the tensors, which
// use the same `ffn` on both sides.
nlohmann::ordered_json tiny_whisper_config(const TinyWhisper& o) {
    return {{"architectures", {"WhisperForConditionalGeneration"}},
            {"num_mel_bins", o.num_mel_bins},
            {"max_source_positions", o.max_source_positions},
            {"d_model", o.d_model},
            {"encoder_attention_heads", o.heads},
            {"encoder_layers", o.encoder_layers},
            {"encoder_ffn_dim", o.ffn},
            {"vocab_size", o.vocab_size},
            {"max_target_positions", o.max_target_positions},
            {"decoder_attention_heads", o.heads},
            {"decoder_layers", o.decoder_layers},
            {"decoder_ffn_dim", o.ffn},
            {"suppress_tokens", {1, 2, 7}}};
}

// Byte tokens have their byte value as id, under the byte-to-unicode spelling that a ByteLevel
// decoder reverses. The merge list is empty, so no rule joins bytes into "hello"; its entry lets
// that id decode to the word.
nlohmann::ordered_json tiny_whisper_tokenizer() {
    nlohmann::ordered_json vocab = nlohmann::ordered_json::object();
    std::uint32_t extra = 256;
    for (std::uint32_t b = 0; b < 256; ++b) {
        // Unprintable bytes take code points from 256 in byte order, so the space gets 256 + 32 =
        // U+0120, the first character of the "hi" entry below.
        bool printable = (b >= '!' && b <= '~') || (b >= 0xA1 && b <= 0xAC) || b >= 0xAE;
        vocab[code_point_utf8(printable ? b : extra++)] = b;
    }
    vocab["\xC4\xA0hi"] = kWhisperWordHi;  // "Ġ" stands for the space byte
    vocab["hello"] = kWhisperWordHello;
    const std::pair<const char*, std::uint32_t> specials[] = {
        {"<|endoftext|>", kWhisperEndOfText},      {"<|startoftranscript|>", kWhisperStartOfTranscript},
        {"<|en|>", kWhisperFirstLanguage},         {"<|de|>", kWhisperFirstLanguage + 1},
        {"<|translate|>", kWhisperTranslate},      {"<|transcribe|>", kWhisperTranscribe},
        {"<|notimestamps|>", kWhisperNoTimestamps}};
    nlohmann::ordered_json added = nlohmann::ordered_json::array();
    for (const auto& [text, id] : specials) {
        added.push_back({{"id", id},
                         {"content", text},
                         {"single_word", false},
                         {"lstrip", false},
                         {"rstrip", false},
                         {"normalized", false},
                         {"special", true}});
        // Each special token is listed under added_tokens and in the vocabulary, with the same id
        // in both.
        vocab[text] = id;
    }
    return {{"version", "1.0"},
            {"added_tokens", added},
            {"model", {{"type", "BPE"}, {"vocab", vocab}, {"merges", nlohmann::ordered_json::array()}}},
            {"decoder", {{"type", "ByteLevel"}, {"add_prefix_space", true}, {"trim_offsets", true}}}};
}

std::vector<TinyTensor> tiny_whisper_tensors(const TinyWhisper& o) {
    TensorMaker make(o);
    const std::uint64_t d = o.d_model;
    // Convolution shapes are {output channels, input channels, kernel width}: mel bins in, d_model
    // out, width 3.
    make.random("model.encoder.conv1.weight", {d, o.num_mel_bins, 3});
    make.random("model.encoder.conv1.bias", {d});
    make.random("model.encoder.conv2.weight", {d, d, 3});
    make.random("model.encoder.conv2.bias", {d});
    make.random("model.encoder.embed_positions.weight", {o.max_source_positions, d});
    for (std::uint64_t i = 0; i < o.encoder_layers; ++i) {
        const std::string prefix = "model.encoder.layers." + std::to_string(i);
        make.attention(prefix + ".self_attn");
        make.norm(prefix + ".self_attn_layer_norm");
        make.feed_forward(prefix);
        make.norm(prefix + ".final_layer_norm");
    }
    make.norm("model.encoder.layer_norm");
    make.random("model.decoder.embed_tokens.weight", {o.vocab_size, d});
    // Must come straight after the token table, because last() means the newest tensor. Column 0
    // becomes 1 in the forced token's row and 0 in the others, while the other columns stay
    // random.
    if (o.forced_token)
        for (std::uint64_t row = 0; row < o.vocab_size; ++row)
            make.last().values[row * d] = row == *o.forced_token;
    make.random("model.decoder.embed_positions.weight", {o.max_target_positions, d});
    for (std::uint64_t i = 0; i < o.decoder_layers; ++i) {
        const std::string prefix = "model.decoder.layers." + std::to_string(i);
        make.attention(prefix + ".self_attn");
        make.norm(prefix + ".self_attn_layer_norm");
        // Only decoder layers have this second attention, over the encoder's output.
        make.attention(prefix + ".encoder_attn");
        make.norm(prefix + ".encoder_attn_layer_norm");
        make.feed_forward(prefix);
        make.norm(prefix + ".final_layer_norm");
    }
    make.norm("model.decoder.layer_norm");
    std::vector<TinyTensor> tensors = make.take();
    if (o.forced_token) {
        // The closing norm's output is its bias alone, (1, 0, 0, ...), so the logits are the token table's
        // first column.
        for (TinyTensor& tensor : tensors) {
            // A zero weight cancels the normalized state, so neither the audio nor earlier tokens
            // affect the result. The forced token's logit is then 1 and every other one 0.
            if (tensor.name == "model.decoder.layer_norm.weight")
                std::fill(tensor.values.begin(), tensor.values.end(), 0.0f);
            if (tensor.name == "model.decoder.layer_norm.bias") {
                std::fill(tensor.values.begin(), tensor.values.end(), 0.0f);
                tensor.values[0] = 1.0f;
            }
        }
    }
    return tensors;
}

// Lays the file out as an 8-byte header length, the JSON header and the raw values. A `dtype`
// other than "F32" or "F16" is encoded as bfloat16 while the header repeats the string as given,
// so the third choice must be spelled "BF16".
bool write_safetensors(const std::filesystem::path& path, const std::vector<TinyTensor>& tensors,
                       const std::string& dtype) {
    nlohmann::ordered_json header = nlohmann::ordered_json::object();
    header["__metadata__"] = {{"format", "pt"}};
    std::string data;
    for (const TinyTensor& tensor : tensors) {
        // Offsets count from the start of the data, not of the file: two F16 tensors of four
        // values get [0, 8] and [8, 16].
        const size_t begin = data.size();
        for (float v : tensor.values) {
            if (dtype == "F32")
                data.append(reinterpret_cast<const char*>(&v), 4);
            else if (dtype == "F16")
                put_f16(data, v);
            else
                put_bf16(data, v);
        }
        header[tensor.name] = {
            {"dtype", dtype}, {"shape", tensor.shape}, {"data_offsets", {begin, data.size()}}};
    }
    std::string text = header.dump();
    // A header of 61 bytes gets 3 spaces; the outer remainder turns 8 into 0 for one that is
    // already aligned. JSON allows the trailing blanks.
    text.append((8 - text.size() % 8) % 8, ' ');  // the reference writer aligns the data to 8 bytes
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // Taken after the padding, since readers find the data at 8 + length.
    std::uint64_t length = text.size();
    out.write(reinterpret_cast<const char*>(&length), 8);
    out << text << data;
    return static_cast<bool>(out);
}

bool write_tiny_whisper(const std::filesystem::path& folder, const TinyWhisper& options) {
    std::error_code ec;
    // An error here is not reported directly: without the folder the files cannot be created, and
    // the check for tokenizer.json gives false.
    std::filesystem::create_directories(folder, ec);
    // Each temporary stream closes at the end of its statement, so both JSON files are finished
    // before the check below.
    std::ofstream(folder / "config.json") << tiny_whisper_config(options).dump(2);
    std::ofstream(folder / "tokenizer.json") << tiny_whisper_tokenizer().dump();
    return std::filesystem::exists(folder / "tokenizer.json") &&
           write_safetensors(folder / "model.safetensors", tiny_whisper_tensors(options), options.dtype);
}

}  // namespace quorvel::testing
