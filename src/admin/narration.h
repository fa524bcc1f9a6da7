// How every audit narration asks the local model to explain a finding: a fixed sentence without the model
// when the result holds nothing to talk about, otherwise one generation on the blocking pool whose blank
// reply gives way to a fixed fallback.
#pragma once

#include "assistant/assistant_model.h"
#include "core/app_error.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

inline constexpr float kNarrationTemperature = 0.4f;
inline constexpr std::uint32_t kNarrationMaxTokens = 400;

struct Narration {
    // The sentence for a result with nothing to talk about: answered at once, no model made or called.
    std::optional<std::string> short_cut;
    // Writes the prompt from the parts of the result it captured; runs in the task, after the engine.
    std::function<std::string()> prompt;
    // The answer when the model's reply is empty or white space only.
    std::string fallback;
    float temperature = kNarrationTemperature;
    std::uint32_t max_tokens = kNarrationMaxTokens;
};

// Runs `narration`: the short cut, or one task on the blocking pool that makes the model with `source`,
// builds the prompt and generates. The model's reply comes back unchanged unless it is blank. Fails with
// the AppError of `source` or of the generation unchanged (no fallback then), or INFERENCE_ERROR
// "narration task failed: {}" when the task dies.
Result<std::string> run_narration(const AssistantModelSource& source, Narration narration);

// `text` with each "{}" replaced by the next of `values`, in order; a value's own text is never scanned
// again, and a "{}" beyond the last value stays as it is.
std::string fill_prompt(std::string_view text, std::initializer_list<std::string_view> values);

// An amount as the prompts write it: the nearest whole number (halves away from zero), plain digits
// without grouping; "0" for a value that is not finite.
std::string whole_number_text(double value);

}  // namespace quorvel
