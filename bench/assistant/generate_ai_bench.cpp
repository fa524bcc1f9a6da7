// The streaming generation (256 greedy tokens, every event serialised and read back) against the same
// loop written directly on llama.cpp, on a tiny model that never ends early; the target is at most 50 µs
// added per token.
#include "assistant/streaming.h"
#include "common/direct_generation.h"
#include "inference/engine.h"
#include "support/temp_dir.h"
#include "support/tiny_gguf.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

using namespace quorvel;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kContext = 512;
constexpr std::uint32_t kTokens = 256;
const char* kPrompt = "a";

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Reads every event as the page would: the payload parsed and its delta taken.
class ReadingSink : public EventSink {
  public:
    Status deliver(const std::string& name, const std::string& payload) override {
        std::lock_guard lock(mutex_);
        auto value = nlohmann::json::parse(payload);
        if (name.starts_with("chat:stream:")) text += value["delta"].get<std::string>();
        ++events;
        return ok_status();
    }
    std::string text;
    int events = 0;

  private:
    std::mutex mutex_;
};

}  // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    testing::TempDir dir;
    testing::TinyGguf options;
    options.context_length = kContext;
    options.next = {{'a', 'a'}};
    options.next_default = 'a';
    const auto path = dir / "bench-stream.gguf";
    if (!testing::write_tiny_gguf(path, options)) {
        std::printf("could not write the benchmark model\n");
        return 1;
    }
    AiState state;
    auto engine = get_or_init_ai_engine(state).value();
    auto model = llama::load_llama_model_file(path.string(), llama::cpu_model_params()).value();
    llama_model* raw = model.get();
    (void)engine->replace_chat_model({"bench", std::move(model), kContext});
    const AssistantModel assistant = engine_model(engine);

    int tokens = 0, events = 0;
    double ours = 1e30, direct = 1e30;
    (void)quorvel::bench::direct_generation(raw, kPrompt, kContext,
                                            kTokens);  // untimed: the first decode pages the weights in
    // Alternating rounds, best of each, so a busy machine weighs on both loops alike.
    for (int round = 0; round < 9; ++round) {
        auto start = Clock::now();
        tokens = quorvel::bench::direct_generation(raw, kPrompt, kContext, kTokens);
        direct = std::min(direct, seconds_since(start));
        auto sink = std::make_shared<ReadingSink>();
        start = Clock::now();
        auto message = stream_generation(assistant, AppHandle{sink, nullptr}, "bench", kPrompt,
                                         GenerationParams{0.0f, 0.95f, 0, kTokens}, "bench-message");
        ours = std::min(ours, seconds_since(start));
        if (!message.ok()) std::printf("generate_ai failed: %s\n", message.error().message.c_str());
        events = sink->events;
    }
    const double added_us = (ours - direct) / tokens * 1e6;
    std::printf("tokens per run: %d, events per run: %d (best of 9)\n", tokens, events);
    std::printf("llama.cpp direct: %.1f us/token\n", direct / tokens * 1e6);
    std::printf("generate_ai streaming: %.1f us/token\n", ours / tokens * 1e6);
    std::printf("added per token: %.1f us (target <= 50 us)\n", added_us);
    return 0;
}
