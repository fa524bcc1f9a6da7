// Reasoning-block and UTF-8 rules of generated text.
#include "inference/text_steps.h"

#include "core/white_space.h"

namespace quorvel {

std::string prompt_with_no_think_suffix(const std::optional<std::string>& chat_model_id,
                                        std::string_view prompt) {
    std::string out(prompt);
    // The block is added already closed, so generation continues after the reasoning part.
    if (chat_model_id && chat_model_id->find("qwen3") != std::string::npos)
        out += "\n<think>\n\n</think>\n\n";
    return out;
}

std::string strip_think_tags(std::string_view text) {
    std::string_view kept = text;
    // A closing tag decides even without an opening one: "a</think>b" gives "b".
    if (auto close = text.rfind("</think>"); close != std::string_view::npos) {
        kept = text.substr(close + 8);
    } else if (auto open = text.find("<think>"); open != std::string_view::npos) {
        // Reasoning that was never closed is dropped to the end: "Hi <think>x" gives "Hi".
        kept = text.substr(0, open);
    }
    return std::string(trim_unicode_white_space(kept));
}

namespace {

// Length of the valid UTF-8 sequence starting at `i`, or 0 when it is invalid or incomplete.
size_t sequence_length(std::string_view s, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b0 = byte(i);
    if (b0 < 0x80) return 1;
    size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    // 0xC0 and 0xC1 are left out, as they could only begin overlong forms.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        // The narrower second byte rejects overlong forms after 0xE0 and surrogates after 0xED.
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        // Likewise, 0xF0 excludes overlong forms and 0xF4 anything above U+10FFFF.
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    // Must precede the reads below, which would otherwise pass the end.
    if (i + len > s.size()) return 0;
    if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
    for (size_t k = 2; k < len; ++k)
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
    return len;
}

}  // namespace

void drain_utf8_prefix(std::string& pending, std::string& out) {
    size_t i = 0;
    while (i < pending.size()) {
        const size_t len = sequence_length(pending, i);
        // With "a" and a lone 0xC3 pending, "a" moves out and 0xC3 waits for its second byte.
        if (len == 0) break;
        i += len;
    }
    out.append(pending, 0, i);
    pending.erase(0, i);
}

}  // namespace quorvel
