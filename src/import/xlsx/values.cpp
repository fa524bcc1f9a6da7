// Reading the indexes, numbers and escaped text of xlsx parts.
#include "import/xlsx/values.h"

#include "core/utf8.h"

#include <charconv>

namespace quorvel::xlsx {
namespace {

// White space around a value as XML text leaves it (a carriage return only at its end).
std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n'))
        text.remove_prefix(1);
    while (!text.empty() &&
           (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

}  // namespace

std::optional<std::uint64_t> parse_index(std::string_view text) {
    text = trim(text);
    std::uint64_t value = 0;
    auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::optional<double> parse_number(std::string_view text) {
    text = trim(text);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    double value = 0;
    auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (result.ptr != text.data() + text.size()) return std::nullopt;
    if (result.ec == std::errc::result_out_of_range) return std::nullopt;
    if (result.ec != std::errc()) return std::nullopt;
    return value;
}

std::string unescape_ooxml(std::string text) {
    if (text.find("_x") == std::string::npos) return text;
    std::string out;
    unescape_ooxml_view(text, out);
    return out;
}

std::string_view unescape_ooxml_view(std::string_view text, std::string& out) {
    if (text.find("_x") == std::string_view::npos) return text;
    out.clear();
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        if (text[i] == '_' && i + 6 < text.size() && text[i + 1] == 'x' && text[i + 6] == '_') {
            unsigned value = 0;
            auto result = std::from_chars(text.data() + i + 2, text.data() + i + 6, value, 16);
            if (result.ec == std::errc() && result.ptr == text.data() + i + 6 &&
                !(value >= 0xD800 && value <= 0xDFFF)) {
                utf8_append(out, static_cast<char32_t>(value));
                i += 7;
                continue;
            }
        }
        out += text[i++];
    }
    return out;
}

}  // namespace quorvel::xlsx
