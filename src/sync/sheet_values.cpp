#include "sync/sheet_values.h"

#include "sync/field_rules.h"

#include <string>

namespace quorvel {
namespace {

bool is_ascii_alphanumeric(std::string_view text) {
    if (text.empty()) return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
    return true;
}

}  // namespace

bool is_checked_field_type(std::string_view type) {
    return type == "date" || type == "datetime" || type == "time" || type == "reference";
}

bool read_as_field_type(const nlohmann::json& cell, std::string_view type, DateLocale locale,
                        nlohmann::json& value) {
    if (!is_checked_field_type(type)) return true;
    if (!value.is_string()) return false;
    const std::string& text = value.get_ref<const std::string&>();
    const std::string_view typed =
        cell.is_string() ? std::string_view(cell.get_ref<const std::string&>()) : std::string_view(text);
    if (type == "date") {
        if (is_canonical_date(text)) return true;
        auto date = parse_locale_date(typed, locale);
        if (!date) return false;
        value = format_civil_date(*date);
        return is_canonical_date(value.get_ref<const std::string&>());
    }
    if (type == "datetime") {
        if (is_canonical_datetime(text)) return true;
        auto moment = parse_datetime_text(typed, locale);
        if (!moment) return false;
        value = format_utc_datetime(*moment);
        return is_canonical_datetime(value.get_ref<const std::string&>());
    }
    if (type == "time") return is_canonical_time(text);
    return is_ascii_alphanumeric(text);
}

}  // namespace quorvel
