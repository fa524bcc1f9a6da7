// Lower-casing and letter classes over glibc's C.UTF-8 tables.
#include "data_pool/unicode_text.h"

#include "core/utf8.h"

#include <locale.h>
#include <cwctype>

namespace quorvel {

namespace {

locale_t utf8_locale() {
    static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return utf8;
}

}  // namespace

std::string unicode_lowercase(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        unsigned char byte = static_cast<unsigned char>(text[pos]);
        if (byte < 0x80) {
            out.push_back(byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte + 32)
                                                     : static_cast<char>(byte));
            ++pos;
            continue;
        }
        const size_t start = pos;
        char32_t cp = utf8_next(text, pos);
        if (cp == 0xFFFD && text.substr(start, pos - start) != "\xEF\xBF\xBD") {
            out.append(text.substr(start, pos - start));  // an invalid sequence stays as it was
            continue;
        }
        if (cp == 0x130) {  // the one unconditional full mapping that is longer than one character
            out += "i\xCC\x87";
            continue;
        }
        locale_t utf8 = utf8_locale();
        utf8_append(out, utf8 ? static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), utf8)) : cp);
    }
    return out;
}

bool is_unicode_alnum(char32_t cp) {
    if (cp < 0x80) return (cp >= '0' && cp <= '9') || (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
    locale_t utf8 = utf8_locale();
    return utf8 && iswalnum_l(static_cast<wint_t>(cp), utf8) != 0;
}

}  // namespace quorvel
