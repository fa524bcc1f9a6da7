// Checking a name the user gives something.
#include "core/user_names.h"

#include "core/utf8.h"
#include "core/white_space.h"

#include <string>

namespace quorvel {
namespace {

// Characters that show nothing: zero-width spaces and joiners, the word joiner, the soft hyphen, the
// byte-order mark and the marks of writing direction. A name of only these reads as blank.
bool is_invisible(char32_t cp) {
    return cp == 0x00AD || (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x2060 && cp <= 0x2064) || cp == 0xFEFF ||
           cp == 0x180E || cp == 0x034F;
}

bool is_control(char32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
}

bool is_bidi_override(char32_t cp) {
    return (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

// A control character, white space ones (tab, newline) included, anywhere but at the ends.
bool has_inner_control(std::string_view name) {
    const std::string_view inner = trim_unicode_white_space(name);
    for (std::size_t pos = 0; pos < inner.size();) {
        if (is_control(utf8_next(inner, pos))) return true;
    }
    return false;
}

AppError refused(std::string_view what, std::string_view why) {
    return make_app_error_owned(codes::kValidation, std::string(what) + " " + std::string(why));
}

}  // namespace

Status check_user_name(std::string_view what, std::string_view name) {
    if (!utf8_valid(name)) return refused(what, "is not valid UTF-8");
    std::size_t characters = 0;
    bool visible = false, stray_control = false, bidi_override = false;
    for (std::size_t pos = 0; pos < name.size();) {
        const char32_t cp = utf8_next(name, pos);
        ++characters;
        const bool white = is_unicode_white_space(cp);
        stray_control = stray_control || (is_control(cp) && !white);
        bidi_override = bidi_override || is_bidi_override(cp);
        visible = visible || (!white && !is_invisible(cp) && !is_control(cp));
    }
    // A tab or a newline at the ends is trimmed white space; inside a name it is refused like a NUL.
    if (stray_control || (visible && has_inner_control(name)))
        return refused(what, "holds a control character");
    if (bidi_override) return refused(what, "holds a bidirectional override character");
    if (!visible) return refused(what, "is empty");
    if (characters > kLongestUserName)
        return refused(what, "is longer than 255 characters (" + std::to_string(characters) + ")");
    return ok_status();
}

}  // namespace quorvel
