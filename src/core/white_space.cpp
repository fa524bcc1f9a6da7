// Unicode White_Space classification and trimming over UTF-8 text.
#include "core/white_space.h"

#include "core/utf8.h"

namespace quorvel {

bool is_unicode_white_space(char32_t cp) {
    switch (cp) {
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x20:
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return cp >= 0x2000 && cp <= 0x200A;
    }
}

std::string_view trim_unicode_white_space(std::string_view text) {
    size_t begin = 0;
    while (begin < text.size()) {
        size_t next = begin;
        char32_t cp = utf8_next(text, next);
        if (!is_unicode_white_space(cp)) break;
        begin = next;
    }
    // Walk forward and remember where the last non-blank character ended: UTF-8 cannot be decoded
    // backwards safely when it may be invalid.
    size_t end = begin;
    size_t pos = begin;
    while (pos < text.size()) {
        char32_t cp = utf8_next(text, pos);
        if (!is_unicode_white_space(cp)) end = pos;
    }
    return text.substr(begin, end - begin);
}

}  // namespace quorvel
