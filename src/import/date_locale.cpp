// The `dateLocale` argument of the read-back commands: its accepted names and the reader's words for
// any other value.
#include "import/dates.h"

#include "core/json_read.h"

namespace quorvel {

std::optional<std::string> check_date_locale(const nlohmann::ordered_json& value) {
    if (value.is_null()) return std::nullopt;
    if (!value.is_string()) return json_read::invalid_type(value, "enum DateLocale");
    const auto& text = value.get_ref<const std::string&>();
    if (text == "iso" || text == "international" || text == "us") return std::nullopt;
    return "unknown variant `" + text + "`, expected one of `iso`, `international`, `us`";
}

std::optional<DateLocale> read_date_locale(const nlohmann::ordered_json& value, std::string* error) {
    if (auto failure = check_date_locale(value)) {
        if (error) *error = *failure;
        return std::nullopt;
    }
    if (value.is_null()) return std::nullopt;
    const auto& text = value.get_ref<const std::string&>();
    if (text == "us") return DateLocale::Us;
    if (text == "international") return DateLocale::International;
    return DateLocale::Iso;
}

const char* date_locale_name(DateLocale locale) {
    switch (locale) {
        case DateLocale::Iso:
            return "iso";
        case DateLocale::International:
            return "international";
        case DateLocale::Us:
            return "us";
    }
    return "iso";
}

}  // namespace quorvel
