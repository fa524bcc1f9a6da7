// The hashing embedder and the scripted generator.
#include "support/fake_model_calls.h"

#include "inference/text_steps.h"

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
    cancel.store(false);
    calls.push_back({std::string(prompt), temperature, max_tokens});
    if (replies.empty()) {
        if (!strict) return std::string("scripted reply");
        ++stray_calls;
        return make_app_error(codes::kInference, "no reply scripted");
    }
    Result<std::string> reply = std::move(replies.front());
    replies.pop_front();
    if (clean_up && reply.ok()) return strip_think_tags(*reply);
    return reply;
}

Status ScriptedGenerator::stream(std::string_view prompt, const GenerationParams& params,
                                 const TokenBytesSink& on_bytes) {
    std::unique_lock lock(mutex);
    cancel.store(false);
    calls.push_back({std::string(prompt), params.temperature, params.max_tokens});
    if (streams.empty()) {
        ++stray_calls;
        return make_app_error(codes::kInference, "no reply scripted");
    }
    ScriptedStream script = std::move(streams.front());
    streams.pop_front();
    for (size_t i = 0; i < script.pieces.size(); ++i) {
        if (cancel.load() || i == params.max_tokens) break;
        on_bytes(script.pieces[i]);
        if (i == 0 && script.hold_after_first) {
            held_ = true;
            gate_.notify_all();
            gate_.wait(lock, [this] { return released_; });
        }
    }
    if (script.error) return *script.error;
    return ok_status();
}

Result<std::string> ScriptedGenerator::write(std::string_view prompt, float temperature,
                                             std::uint32_t max_tokens, const TextSink& on_text) {
    std::unique_lock lock(mutex);
    calls.push_back({std::string(prompt), temperature, max_tokens});
    if (cancel.load()) return std::string();
    if (streams.empty()) {
        if (replies.empty() && strict) {
            ++stray_calls;
            return make_app_error(codes::kInference, "no reply scripted");
        }
        Result<std::string> reply = std::string("scripted reply");
        if (!replies.empty()) {
            reply = std::move(replies.front());
            replies.pop_front();
        }
        if (!reply.ok()) return reply;
        if (on_text && !reply->empty()) on_text(*reply);
        return clean_up ? strip_think_tags(*reply) : *reply;
    }
    ScriptedStream script = std::move(streams.front());
    streams.pop_front();
    std::string text;
    for (size_t i = 0; i < script.pieces.size(); ++i) {
        if (cancel.load() || i == max_tokens) break;
        text += script.pieces[i];
        if (on_text) on_text(script.pieces[i]);
        if (i == 0 && script.hold_after_first) {
            held_ = true;
            gate_.notify_all();
            gate_.wait(lock, [this] { return released_; });
        }
    }
    if (script.error) return *script.error;
    return clean_up ? strip_think_tags(text) : text;
}

void ScriptedGenerator::wait_until_held() {
    std::unique_lock lock(mutex);
    gate_.wait(lock, [this] { return held_; });
}

void ScriptedGenerator::release() {
    std::lock_guard lock(mutex);
    released_ = true;
    gate_.notify_all();
}

TextGenerator scripted_generator(std::shared_ptr<ScriptedGenerator> generator) {
    return [generator](std::string_view prompt, float temperature, std::uint32_t max_tokens) {
        return generator->generate(prompt, temperature, max_tokens);
    };
}

DraftModel scripted_draft_model(std::shared_ptr<ScriptedGenerator> generator) {
    DraftModel model;
    model.begin = [generator] { generator->cancel.store(false); };
    model.write = [generator](std::string_view prompt, float temperature, std::uint32_t max_tokens,
                              const TextSink& on_text) {
        return generator->write(prompt, temperature, max_tokens, on_text);
    };
    model.stopped = [generator] { return generator->cancel.load(); };
    return model;
}

std::shared_ptr<ScriptedGenerator> assistant_script(std::deque<Result<std::string>> replies) {
    auto script = std::make_shared<ScriptedGenerator>();
    script->replies = std::move(replies);
    script->strict = true;
    script->clean_up = true;
    return script;
}

AssistantModel scripted_model(std::shared_ptr<ScriptedGenerator> generator) {
    AssistantModel model;
    model.generate = scripted_generator(generator);
    model.stream = [generator](std::string_view prompt, const GenerationParams& params,
                               const TokenBytesSink& on_bytes) {
        return generator->stream(prompt, params, on_bytes);
    };
    model.cancelled = [generator] { return generator->cancel.load(); };
    return model;
}

AssistantModelSource scripted_model_source(std::shared_ptr<ScriptedGenerator> generator) {
    return [generator]() -> Result<AssistantModel> {
        {
            std::lock_guard lock(generator->mutex);
            ++generator->engines_created;
        }
        return scripted_model(generator);
    };
}

}  // namespace quorvel::testing
