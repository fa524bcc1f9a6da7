// The ICU-backed text rules.
#include "assistant/assistant_text.h"

#include "core/utf8.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace quorvel {

std::string unicode_full_lowercase(std::string_view text) {
    const std::string valid = utf8_lossy(text);
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(valid.data(), static_cast<int32_t>(valid.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(out);
    return out;
}

bool is_unicode_alphabetic(char32_t cp) {
    return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ALPHABETIC) != 0;
}

size_t code_point_count(std::string_view text) {
    size_t pos = 0, count = 0;
    while (pos < text.size()) {
        (void)utf8_next(text, pos);
        ++count;
    }
    return count;
}

std::string cut_code_points(std::string_view text, size_t count) {
    size_t pos = 0, seen = 0;
    while (pos < text.size() && seen < count) {
        (void)utf8_next(text, pos);
        ++seen;
    }
    if (pos >= text.size()) return std::string(text);
    return std::string(text.substr(0, pos)) + "\xE2\x80\xA6";
}

}  // namespace quorvel
