#include "sync/sheet_values.h"

#include "sync/field_rules.h"
#include "sync/field_types.h"

#include <charconv>
#include <cmath>
#include <cstdio>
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

nlohmann::json serial_time_value(std::string_view serial) {
    double value = 0;
    const auto read = std::from_chars(serial.data(), serial.data() + serial.size(), value);
    if (read.ec != std::errc() || read.ptr != serial.data() + serial.size() || !std::isfinite(value) ||
        value < 0)
        return nullptr;
    constexpr double kDayMs = 86'400'000.0;
    auto ms = static_cast<long long>(std::llround((value - std::floor(value)) * kDayMs));
    ms %= static_cast<long long>(kDayMs);
    char out[32];
    std::snprintf(out, sizeof out, "%02lld:%02lld:%02lld.%03lldZ", ms / 3'600'000, ms / 60'000 % 60,
                  ms / 1'000 % 60, ms % 1'000);
    return std::string(out);
}

bool is_checked_field_type(std::string_view type) {
    return type == "date" || type == "datetime" || type == "time" || type == "reference" ||
           is_whole_number_field_type(type);
}

bool read_as_field_type(const nlohmann::json& cell, std::string_view type, DateLocale locale,
                        nlohmann::json& value) {
    if (!is_checked_field_type(type)) return true;
    if (is_whole_number_field_type(type))
        return !value.is_number_float() || std::trunc(value.get<double>()) == value.get<double>();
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
