// One scan of the template: at each "{" the placeholders are tried in order.
#include "assistant/prompt_fill.h"

namespace quorvel {

// Copies the template left to right, swapping each placeholder for its value. Values go straight
// to the output and the scan resumes after the placeholder, so braces inside a value are not
// looked at.
std::string fill_placeholders(std::string_view templ,
                              std::initializer_list<std::pair<std::string_view, std::string_view>> values) {
    std::string out;
    out.reserve(templ.size());
    size_t at = 0;
    while (at < templ.size()) {
        const size_t brace = templ.find('{', at);
        if (brace == std::string_view::npos) break;
        out.append(templ, at, brace - at);
        at = brace;
        bool filled = false;
        for (const auto& [key, value] : values) {
            if (templ.substr(at).starts_with(key)) {
                out += value;
                at += key.size();
                filled = true;
                break;
            }
        }
        // A brace that starts no known key is copied as one plain character.
        if (!filled) out += templ[at++];
    }
    if (at < templ.size()) out.append(templ, at);
    return out;
}

}  // namespace quorvel
