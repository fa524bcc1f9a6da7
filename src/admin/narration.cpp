// The narration pattern of the audits: short cut, engine, prompt, one generation, fallback.
#include "admin/narration.h"

#include "core/runtime.h"
#include "core/white_space.h"

#include <cmath>
#include <cstdio>

namespace quorvel {

Result<std::string> run_narration(const AssistantModelSource& source, Narration narration) {
    if (narration.short_cut) return std::move(*narration.short_cut);
    return Runtime::instance().run_blocking<std::string>(
        "narration", codes::kInference, [source, narration = std::move(narration)]() -> Result<std::string> {
            QV_TRY_ASSIGN(AssistantModel model, source());
            const std::string prompt = narration.prompt();
            QV_TRY_ASSIGN(std::string reply,
                          model.generate(prompt, narration.temperature, narration.max_tokens));
            if (trim_unicode_white_space(reply).empty()) return narration.fallback;
            return reply;
        });
}

std::string fill_prompt(std::string_view text, std::initializer_list<std::string_view> values) {
    std::string out;
    out.reserve(text.size());
    auto next = values.begin();
    size_t at = 0;
    while (at < text.size()) {
        const size_t hole = text.find("{}", at);
        if (hole == std::string_view::npos || next == values.end()) break;
        out.append(text.substr(at, hole - at));
        out.append(*next++);
        at = hole + 2;
    }
    out.append(text.substr(at));
    return out;
}

std::string whole_number_text(double value) {
    if (!std::isfinite(value)) return "0";
    const double rounded = std::round(value);
    char buffer[400];
    std::snprintf(buffer, sizeof buffer, "%.0f", rounded == 0 ? 0.0 : rounded);
    return buffer;
}

}  // namespace quorvel
