// Event naming rules and emitters.
#include "core/events.h"

#include "core/utf8.h"

#include <locale.h>
#include <clocale>
#include <cwctype>

namespace quorvel {
namespace {

bool is_unicode_alnum(char32_t cp) {
    if (cp < 0x80) return (cp >= '0' && cp <= '9') || (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
    static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (!utf8) return false;
    return iswalnum_l(static_cast<wint_t>(cp), utf8) != 0;
}

}  // namespace

std::string sanitize_event_suffix(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        char32_t cp = utf8_next(text, pos);
        bool keep =
            (cp >= '0' && cp <= '9') || (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || cp == '-';
        out += keep ? static_cast<char>(cp) : '_';
    }
    return out;
}

bool is_valid_event_name(std::string_view name) {
    if (name.empty()) return false;
    size_t pos = 0;
    while (pos < name.size()) {
        size_t start = pos;
        char32_t cp = utf8_next(name, pos);
        if (cp == 0xFFFD && name.substr(start, pos - start) != "\xEF\xBF\xBD") return false;
        if (cp == '-' || cp == '/' || cp == ':' || cp == '_') continue;
        if (!is_unicode_alnum(cp)) return false;
    }
    return true;
}

Status emit_json_event(const AppHandle& app, const std::string& name, const nlohmann::ordered_json& payload) {
    if (!is_valid_event_name(name)) {
        return make_app_error_owned(
            codes::kValidation,
            "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`: " + name);
    }
    if (!app.events) return ok_status();  // no window: the event is dropped
    std::string text;
    try {
        text = payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    } catch (const std::exception& e) {
        return make_app_error(codes::kValidation, e.what());
    }
    return app.events->deliver(name, text);
}

Status emit_str_event(const AppHandle& app, const std::string& name, std::string_view text) {
    return emit_json_event(app, name, nlohmann::ordered_json(std::string(text)));
}

std::string model_download_event_name(std::string_view model_id) {
    return "model:download:" + sanitize_event_suffix(model_id);
}

}  // namespace quorvel
