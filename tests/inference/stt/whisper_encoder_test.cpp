// The encoder and the decoder step on ggml against a plain double-precision network over the same random
// weights: the decoder's self-attention (causal), cross-attention over the audio and its logits.
#include "inference/stt/whisper/model.h"
#include "support/temp_dir.h"
#include "support/tiny_whisper.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>
#include <random>

namespace quorvel {
namespace {

using Matrix = std::vector<std::vector<double>>;  // [position][channel]

// Holds pointers into the caller's tensor list rather than copies, so that list must outlive every
// call made on this object. Each method takes a tensor-name prefix and works in double on
// [position][channel] rows; only the weights themselves are floats.
class Reference {
  public:
    // Stores the address of each element, so the vector must not be destroyed or reallocated while
    // this object is in use. A temporary list works only within a single full expression, as in
    // the encoder test.
    explicit Reference(const std::vector<testing::TinyTensor>& tensors) {
        for (const auto& t : tensors)
            weights_[t.name] = &t;
    }
    // `at` throws for an unknown name, so a misspelt prefix stops the test instead of comparing
    // against zeros.
    const std::vector<float>& w(const std::string& name) const { return weights_.at(name)->values; }

    // y = x W^T + b for every position; W is [out, in].
    Matrix linear(const Matrix& x, const std::string& prefix, bool bias = true) const {
        const auto& weight = w(prefix + ".weight");
        // The output width comes from the weight's size: 256 values with 16 input channels give 16
        // outputs. `x` must have at least one row, as the input width is read from the first.
        const size_t in = x[0].size(), out = weight.size() / in;
        Matrix y(x.size(), std::vector<double>(out));
        for (size_t p = 0; p < x.size(); ++p)
            for (size_t o = 0; o < out; ++o) {
                // The bias is looked up only when asked for, so a projection without a bias tensor
                // never reaches the throwing lookup.
                double sum = bias ? w(prefix + ".bias")[o] : 0.0;
                for (size_t i = 0; i < in; ++i)
                    sum += weight[o * in + i] * x[p][i];
                y[p][o] = sum;
            }
        return y;
    }
    // Layer norm over the channels of each position alone. The variance divides by n, not n - 1,
    // and the 1e-5 sits inside the root: channels 1 and 3 have mean 2 and variance 1, and become
    // about -1 and 1 before the learned scale and shift.
    Matrix norm(const Matrix& x, const std::string& prefix) const {
        Matrix y = x;
        for (auto& row : y) {
            double mean = 0, var = 0;
            for (double v : row)
                mean += v;
            mean /= row.size();
            for (double v : row)
                var += (v - mean) * (v - mean);
            var /= row.size();
            // The row is overwritten in place, which works because the mean and variance are
            // finished by now.
            for (size_t i = 0; i < row.size(); ++i)
                row[i] = (row[i] - mean) / std::sqrt(var + 1e-5) * w(prefix + ".weight")[i] +
                         w(prefix + ".bias")[i];
        }
        return y;
    }
    // The exact GELU through erf, not the tanh approximation: 1 gives about 0.8413.
    static double gelu(double x) { return 0.5 * x * (1 + std::erf(x / std::sqrt(2.0))); }

    // Kernel 3, one zero each side; input [position][channel], weight [out, in, 3].
    Matrix conv(const Matrix& x, const std::string& prefix, size_t stride) const {
        const auto& weight = w(prefix + ".weight");
        const size_t in = x[0].size(), out = weight.size() / (in * 3);
        // With one zero each side, 3000 positions stay 3000 at stride 1 and become 1500 at stride
        // 2.
        Matrix y(x.size() / stride, std::vector<double>(out));
        for (size_t p = 0; p < y.size(); ++p)
            for (size_t o = 0; o < out; ++o) {
                double sum = w(prefix + ".bias")[o];
                for (size_t k = 0; k < 3; ++k) {
                    // Signed on purpose: the first output's first tap lands at -1, which would
                    // wrap to a huge index in size_t. Taps outside the input are skipped, which
                    // equals multiplying by the padding zeros. At stride 1 the last output also
                    // reaches 3000, one past the end.
                    const long at = static_cast<long>(p * stride + k) - 1;
                    if (at < 0 || at >= static_cast<long>(x.size())) continue;
                    for (size_t i = 0; i < in; ++i)
                        sum += weight[(o * in + i) * 3 + k] * x[at][i];
                }
                // The activation is applied here, so `encode` can chain the two convolutions
                // directly.
                y[p][o] = gelu(sum);
            }
        return y;
    }
    // The encoder's form: queries, keys and values come from the same positions and each position
    // sees all of them.
    Matrix attention(const Matrix& x, const std::string& prefix, size_t heads) const {
        return attention(x, x, prefix, heads, false);
    }
    // Queries from `x`, keys and values from `source`; `causal`: position i sees positions 0..i alone.
    Matrix attention(const Matrix& x, const Matrix& source, const std::string& prefix, size_t heads,
                     bool causal) const {
        // All heads are projected at once and then read as channel slices: with 16 channels and 2
        // heads, head 0 uses channels 0..7 and head 1 uses 8..15. The keys are projected without a
        // bias.
        Matrix q = linear(x, prefix + ".q_proj"), k = linear(source, prefix + ".k_proj", false),
               v = linear(source, prefix + ".v_proj");
        const size_t d = x[0].size(), width = d / heads, n = x.size(), m = source.size();
        Matrix mixed(n, std::vector<double>(d, 0.0));
        for (size_t h = 0; h < heads; ++h)
            for (size_t i = 0; i < n; ++i) {
                // Leaving later positions out gives the same weights as scoring them minus
                // infinity before the softmax. The causal form needs `source` to be at least as
                // long as `x`, since position i reads keys up to i.
                const size_t seen = causal ? i + 1 : m;
                std::vector<double> scores(seen);
                // The largest score is subtracted before exponentiating, so the largest term is
                // exp(0) = 1 and nothing overflows. The ratios are unchanged: scores 1000 and 999
                // weigh as 1 and 0.368.
                double top = -1e300, total = 0;
                for (size_t j = 0; j < seen; ++j) {
                    double s = 0;
                    for (size_t c = h * width; c < (h + 1) * width; ++c)
                        s += q[i][c] * k[j][c];
                    scores[j] = s / std::sqrt(static_cast<double>(width));
                    top = std::max(top, scores[j]);
                }
                // Replaces each score by its exponential while summing, so the loop below only has
                // to divide by the total.
                for (double& s : scores)
                    total += (s = std::exp(s - top));
                for (size_t j = 0; j < seen; ++j)
                    for (size_t c = h * width; c < (h + 1) * width; ++c)
                        mixed[i][c] += scores[j] / total * v[j][c];
            }
        return linear(mixed, prefix + ".out_proj");
    }

    // The logits at the last of `tokens`, over the audio positions `audio` ([position][d_model]).
    std::vector<double> last_logits(const std::vector<std::uint32_t>& tokens, const Matrix& audio,
                                    const testing::TinyWhisper& o) const {
        // This table is used twice: its rows embed the tokens, and at the end the same rows turn
        // the last hidden state into logits.
        const auto& table = w("model.decoder.embed_tokens.weight");
        const auto& positions = w("model.decoder.embed_positions.weight");
        Matrix x(tokens.size(), std::vector<double>(o.d_model));
        // The whole prompt is run in one pass with positions counted from 0, so no state carries
        // over between calls.
        for (size_t p = 0; p < tokens.size(); ++p)
            for (size_t c = 0; c < o.d_model; ++c)
                x[p][c] = table[tokens[p] * o.d_model + c] + positions[p * o.d_model + c];
        for (size_t l = 0; l < o.decoder_layers; ++l) {
            const std::string prefix = "model.decoder.layers." + std::to_string(l);
            // Normalised once and passed as both queries and source. The sum goes onto the
            // unnormalised `x`, and the order self-attention, cross-attention, feed-forward
            // matters because each step reads the `x` the previous one changed.
            Matrix normed = norm(x, prefix + ".self_attn_layer_norm");
            add(x, attention(normed, normed, prefix + ".self_attn", o.heads, true));
            // Only the queries are normalised here; the audio features are used as given, and
            // every token sees all audio positions.
            add(x, attention(norm(x, prefix + ".encoder_attn_layer_norm"), audio, prefix + ".encoder_attn",
                             o.heads, false));
            Matrix hidden = linear(norm(x, prefix + ".final_layer_norm"), prefix + ".fc1");
            for (auto& row : hidden)
                for (double& v : row)
                    v = gelu(v);
            add(x, linear(hidden, prefix + ".fc2"));
        }
        // Only the last position predicts the next token, so the prompt must hold at least one
        // token.
        const std::vector<double> last = norm(x, "model.decoder.layer_norm").back();
        std::vector<double> logits(o.vocab_size, 0.0);
        for (size_t t = 0; t < o.vocab_size; ++t)
            for (size_t c = 0; c < o.d_model; ++c)
                logits[t] += table[t * o.d_model + c] * last[c];
        return logits;
    }

    // Takes one window of exactly 3000 frames stored band after band and transposes it to
    // [frame][band]: band 1 of frame 5 is mel[3005] and lands in x[5][1].
    Matrix encode(const std::vector<float>& mel, const testing::TinyWhisper& o) const {
        Matrix x(3000, std::vector<double>(o.num_mel_bins));
        for (size_t b = 0; b < o.num_mel_bins; ++b)
            for (size_t t = 0; t < 3000; ++t)
                x[t][b] = mel[b * 3000 + t];
        x = conv(x, "model.encoder.conv1", 1);
        // Stride 2 halves the 3000 frames to the 1500 audio positions that the tests compare.
        x = conv(x, "model.encoder.conv2", 2);
        // Rows are read by position from the start, so a table with 1600 rows is accepted and its
        // last 100 are ignored.
        const auto& positions = w("model.encoder.embed_positions.weight");
        for (size_t p = 0; p < x.size(); ++p)
            for (size_t c = 0; c < o.d_model; ++c)
                x[p][c] += positions[p * o.d_model + c];
        for (size_t l = 0; l < o.encoder_layers; ++l) {
            const std::string prefix = "model.encoder.layers." + std::to_string(l);
            // As in the decoder, the norm feeds only the attention branch, and the result is added
            // to the unnormalised `x`.
            add(x, attention(norm(x, prefix + ".self_attn_layer_norm"), prefix + ".self_attn", o.heads));
            Matrix hidden = linear(norm(x, prefix + ".final_layer_norm"), prefix + ".fc1");
            for (auto& row : hidden)
                for (double& v : row)
                    v = gelu(v);
            add(x, linear(hidden, prefix + ".fc2"));
        }
        return norm(x, "model.encoder.layer_norm");
    }

  private:
    // The residual sum, done in place; `y` must be at least as large as `x` in both directions.
    static void add(Matrix& x, const Matrix& y) {
        for (size_t p = 0; p < x.size(); ++p)
            for (size_t c = 0; c < x[p].size(); ++c)
                x[p][c] += y[p][c];
    }
    // Not owned: these point into the list given to the constructor.
    std::map<std::string, const testing::TinyTensor*> weights_;
};

// The tiny model of some shape, loaded from a folder of its own, with its encoder run over random audio.
struct EncodedAudio {
    // Fails the test (fatally) when the model does not load or encode.
    void run(const testing::TinyWhisper& options, unsigned seed) {
        // A fatal assertion only returns from this method, so callers wrap `run` in
        // ASSERT_NO_FATAL_FAILURE to stop before they use a null `network`.
        ASSERT_TRUE(testing::write_tiny_whisper(dir.path(), options));
        auto loaded = load_whisper_model(dir.path());
        ASSERT_TRUE(loaded.ok()) << loaded.error().message;
        // The model moves into the member first, because the pointer taken below leads into what
        // this member holds.
        model = std::move(loaded).value();

        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> level(-1.5f, 1.0f);
        // One window of 3000 frames per band, the size that the reference's `encode` indexes.
        mel.resize(options.num_mel_bins * 3000);
        for (float& v : mel)
            v = level(rng);

        // The lock is held only for this statement, while the raw pointer is kept. It stays valid
        // as long as `model` holds the network, so `model` must not be reset or replaced while a
        // test uses `network`.
        network = &**model->network->lock().value();
        network->set_threads(2);
        auto encoded = network->encode(mel);
        ASSERT_TRUE(encoded.ok()) << encoded.error().message;
        features = *encoded;
    }

    // Declared before `model`, so the model is destroyed first and the folder object after it.
    testing::TempDir dir;
    std::optional<WhisperModel> model;
    std::vector<float> mel;
    // Not owned, and null until `run` has loaded the model.
    WhisperNetwork* network = nullptr;
    // Read back through `network->read_features`, and passed to `last_logits` on the same network.
    WindowFeatures features;
};

// The shape without layers checks the convolutions, positions and final norm by themselves, so a
// failure there is not the attention's. The last shape has three heads of 4 channels, fewer mel
// bands and a position table longer than the audio.
TEST(WhisperEncoderTest, MatchesADoublePrecisionEncoder) {
    // clang-format off
    const testing::TinyWhisper shapes[] = {
        {.seed = 5, .num_mel_bins = 80, .d_model = 16, .heads = 2, .encoder_layers = 0},
        {.seed = 3, .num_mel_bins = 80, .d_model = 16, .heads = 2, .encoder_layers = 2},
        {.seed = 4, .num_mel_bins = 24, .d_model = 12, .heads = 3, .encoder_layers = 1, .max_source_positions = 1600},
    };
    // clang-format on
    for (const auto& options : shapes) {
        SCOPED_TRACE(options.num_mel_bins);
        EncodedAudio encoded;
        ASSERT_NO_FATAL_FAILURE(encoded.run(options, 11));
        std::vector<float> got = encoded.network->read_features(encoded.features);
        // The temporary tensor list lives until the end of this statement, after `encode` has
        // returned, so the reference's pointers are still good.
        Matrix expected = Reference(testing::tiny_whisper_tensors(options)).encode(encoded.mel, options);
        // Checked fatally, since the loop below indexes `got` by hand: 16 channels give 24,000
        // values.
        ASSERT_EQ(got.size(), 1500 * options.d_model);
        double worst = 0;
        for (size_t p = 0; p < 1500; ++p)
            for (size_t c = 0; c < options.d_model; ++c)
                worst = std::max(worst, std::abs(got[p * options.d_model + c] - expected[p][c]));
        EXPECT_LT(worst, 1e-3);
    }
}

// The second shape has no encoder layers, two decoder layers and three heads, so it covers
// stacking in the decoder and a head width of 4 rather than 8.
TEST(WhisperDecoderTest, MatchesADoublePrecisionDecoderStep) {
    // clang-format off
    const testing::TinyWhisper shapes[] = {
        {.seed = 8, .d_model = 16, .heads = 2, .encoder_layers = 1, .decoder_layers = 1},
        {.seed = 9, .d_model = 12, .heads = 3, .encoder_layers = 0, .decoder_layers = 2, .ffn = 24},
    };
    // clang-format on
    for (const auto& options : shapes) {
        SCOPED_TRACE(options.seed);
        EncodedAudio encoded;
        ASSERT_NO_FATAL_FAILURE(encoded.run(options, 13));
        WhisperNetwork& network = *encoded.network;
        // The decoder is checked on its own: the reference reads the same audio features.
        const std::vector<float> audio_values = network.read_features(encoded.features);
        // Reshapes the flat floats into the [position][channel] rows that the reference takes.
        Matrix audio(1500, std::vector<double>(options.d_model));
        for (size_t p = 0; p < 1500; ++p)
            for (size_t c = 0; c < options.d_model; ++c)
                audio[p][c] = audio_values[p * options.d_model + c];

        // Named, unlike in the encoder test, because the reference keeps pointers into it across
        // all the prompts.
        const std::vector<testing::TinyTensor> tensors = testing::tiny_whisper_tensors(options);
        const Reference reference(tensors);
        // A single token leaves the causal mask nothing to hide. The seven-token prompt makes the
        // mask and the later position rows count, and it runs on the same network and features
        // right after the short one.
        const std::vector<std::vector<std::uint32_t>> prompts = {
            {testing::kWhisperStartOfTranscript},
            {testing::kWhisperStartOfTranscript, testing::kWhisperFirstLanguage, testing::kWhisperTranscribe,
             testing::kWhisperNoTimestamps, testing::kWhisperWordHi, 'a', testing::kWhisperWordHello},
        };
        for (const auto& tokens : prompts) {
            auto got = network.last_logits(tokens, encoded.features, "decode");
            ASSERT_TRUE(got.ok()) << got.error().message;
            const std::vector<double> expected = reference.last_logits(tokens, audio, options);
            ASSERT_EQ(got->size(), expected.size());
            // `spread` is the largest magnitude among the expected logits. If they were all near
            // zero, a small `worst` would prove little.
            double worst = 0, spread = 0;
            for (size_t t = 0; t < expected.size(); ++t) {
                worst = std::max(worst, std::abs((*got)[t] - expected[t]));
                spread = std::max(spread, std::abs(expected[t]));
            }
            EXPECT_GT(spread, 0.1);  // the logits differ from token to token, so the check has teeth
            EXPECT_LT(worst, 1e-3) << tokens.size() << " tokens";
        }
    }
}

// The table is one row short. The folder still loads, and the refusal comes from `encode`, so the
// load must succeed here for the test to reach it.
TEST(WhisperEncoderTest, RefusesAPositionTableShorterThanTheAudio) {
    testing::TempDir dir;
    ASSERT_TRUE(testing::write_tiny_whisper(dir.path(), {.max_source_positions = 1499}));
    auto model = load_whisper_model(dir.path());
    ASSERT_TRUE(model.ok()) << model.error().message;
    // The input has the full 80 by 3000 size, so its length cannot be the cause of the refusal.
    auto features = (*model->network->lock().value())->encode(std::vector<float>(80 * 3000, 0.0f));
    ASSERT_FALSE(features.ok());
    EXPECT_EQ(
        features.error().message,
        "Voice transcription failed (encode): the position table has 1499 rows, fewer than the 1500 audio "
        "positions");
}

}  // namespace
}  // namespace quorvel
