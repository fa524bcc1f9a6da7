// Text helpers of the demo org's SOQL parser and evaluator.
#include "salesforce/demo_text.h"

#include "core/utf8.h"
#include "core/white_space.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <system_error>

namespace quorvel::demo {

std::string normalise_white_space(std::string_view soql) {
    std::string valid = utf8_lossy(soql);
    std::string out;
    out.reserve(valid.size());
    size_t pos = 0;
    while (pos < valid.size()) {
        size_t start = pos;
        char32_t cp = utf8_next(valid, pos);
        if (is_unicode_white_space(cp)) {
            out.push_back(' ');
        } else {
            out.append(valid, start, pos - start);
        }
    }
    return out;
}

std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

std::string_view trim_spaces(std::string_view text) {
    size_t begin = text.find_first_not_of(' ');
    if (begin == std::string_view::npos) return {};
    size_t end = text.find_last_not_of(' ');
    return text.substr(begin, end - begin + 1);
}

std::string_view first_word(std::string_view text) {
    text = trim_spaces(text);
    size_t end = text.find(' ');
    return end == std::string_view::npos ? text : text.substr(0, end);
}

std::optional<unsigned long long> parse_count(std::string_view word) {
    if (!word.empty() && word.front() == '+') word.remove_prefix(1);
    if (word.empty()) return std::nullopt;
    unsigned long long value = 0;
    for (char c : word) {
        if (c < '0' || c > '9') return std::nullopt;
        auto digit = static_cast<unsigned long long>(c - '0');
        if (value > (ULLONG_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::optional<double> parse_number(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    if (ascii_iequals(text, "inf") || ascii_iequals(text, "infinity")) {
        return negative ? -HUGE_VAL : HUGE_VAL;
    }
    if (ascii_iequals(text, "nan")) return std::nan("");
    size_t i = 0;
    auto digits = [&] {
        size_t start = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9')
            ++i;
        return i - start;
    };
    size_t int_digits = digits();
    size_t frac_digits = 0;
    if (i < text.size() && text[i] == '.') {
        ++i;
        frac_digits = digits();
    }
    if (int_digits + frac_digits == 0) return std::nullopt;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        if (digits() == 0) return std::nullopt;
    }
    if (i != text.size()) return std::nullopt;
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc::result_out_of_range) {
        // Too large gives infinity and too small zero, as a correctly rounded reader would.
        bool tiny = false;
        size_t e = text.find_first_of("eE");
        if (e != std::string_view::npos) tiny = text.find('-', e) != std::string_view::npos;
        value = tiny ? 0.0 : HUGE_VAL;
    } else if (ec != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

size_t find_top_level(std::string_view text, std::string_view token, size_t from, bool skip_quotes) {
    if (token.empty()) return std::string_view::npos;
    int depth = 0;
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '\\') {
                ++i;
            } else if (c == '\'') {
                quoted = false;
            }
            continue;
        }
        if (depth == 0 && i >= from && text.compare(i, token.size(), token) == 0) return i;
        if (c == '\'' && skip_quotes) {
            quoted = true;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')' && depth > 0) {
            --depth;
        }
    }
    return std::string_view::npos;
}

bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

std::optional<std::vector<std::string>> demo_field_path(std::string_view item) {
    std::vector<std::string> names;
    size_t start = 0;
    for (;;) {
        size_t dot = item.find('.', start);
        std::string_view name = item.substr(start, dot == std::string_view::npos ? item.npos : dot - start);
        const bool letter_first =
            !name.empty() && ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z'));
        if (!letter_first || !std::all_of(name.begin(), name.end(), is_name_char)) return std::nullopt;
        names.emplace_back(name);
        if (dot == std::string_view::npos) return names;
        start = dot + 1;
    }
}

std::string_view demo_item_field(std::string_view item) {
    size_t open = item.find('(');
    size_t close = item.rfind(')');
    if (open == std::string_view::npos || open == 0 || close == std::string_view::npos || close < open)
        return item;
    return item.substr(open + 1, close - open - 1);
}

}  // namespace quorvel::demo
