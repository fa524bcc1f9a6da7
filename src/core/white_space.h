// Unicode White_Space: the characters that trimming and white-space splitting treat as blanks.
#pragma once

#include <string>
#include <string_view>

namespace quorvel {

// True for the characters with the Unicode White_Space property (tab to carriage return, space, U+0085,
// no-break space, the Ogham space mark, the en quad to hair space range, line and paragraph separators,
// narrow no-break space, medium mathematical space, ideographic space).
bool is_unicode_white_space(char32_t cp);

// `text` without White_Space characters at either end. Invalid UTF-8 is kept as it is.
std::string_view trim_unicode_white_space(std::string_view text);

// The same, as a text of its own.
inline std::string trimmed_copy(std::string_view text) {
    return std::string(trim_unicode_white_space(text));
}

}  // namespace quorvel
