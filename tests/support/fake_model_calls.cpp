// The hashing embedder and the scripted generator.
#include "support/fake_model_calls.h"

#include <cctype>
#include <cmath>
#include <functional>

namespace quorvel::testing {

std::vector<float> hashing_embedding(std::string_view text, size_t dimensions) {
    std::vector<float> vector(dimensions, 0.0f);
    std::string word;
    auto add_word = [&]() {
        if (word.empty()) return;
        const size_t h = std::hash<std::string>{}(word);
        vector[h % dimensions] += (h >> 32) & 1 ? 1.0f : -1.0f;
        word.clear();
    };
    for (char c : text) {
        if (std::isalnum(static_cast<unsigned char>(c))) {
            word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        } else {
            add_word();
        }
    }
    add_word();
    double sum = 0;
    for (float v : vector)
        sum += static_cast<double>(v) * v;
    if (sum == 0) {
        if (dimensions > 0) vector[0] = 1.0f;
        return vector;
    }
    const double norm = std::sqrt(sum);
    for (float& v : vector)
        v = static_cast<float>(v / norm);
    return vector;
}

Result<std::vector<float>> HashingEmbedder::embed(std::string_view text) {
    texts.emplace_back(text);
    if (fail_on_call && texts.size() == *fail_on_call)
        return make_app_error(codes::kInference, "embedding failed");
    return hashing_embedding(text, dimensions);
}

TextEmbedder hashing_embedder(std::shared_ptr<HashingEmbedder> embedder) {
    auto mutex = std::make_shared<std::mutex>();
    return [embedder, mutex](std::string_view text) {
        std::lock_guard lock(*mutex);
        return embedder->embed(text);
    };
}

Result<std::string> ScriptedGenerator::generate(std::string_view prompt, float temperature,
                                                std::uint32_t max_tokens) {
    std::lock_guard lock(mutex);
    calls.push_back({std::string(prompt), temperature, max_tokens});
    if (replies.empty()) return std::string("scripted reply");
    Result<std::string> reply = std::move(replies.front());
    replies.pop_front();
    return reply;
}

TextGenerator scripted_generator(std::shared_ptr<ScriptedGenerator> generator) {
    return [generator](std::string_view prompt, float temperature, std::uint32_t max_tokens) {
        return generator->generate(prompt, temperature, max_tokens);
    };
}

}  // namespace quorvel::testing
