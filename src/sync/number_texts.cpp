#include "sync/number_texts.h"

#include "import/cell.h"

#include <locale.h>
#include <algorithm>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace quorvel {
namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The number a decimal text of digits, one optional decimal point and an optional exponent gives.
std::optional<double> plain_decimal(const std::string& text) {
    double value = 0;
    auto read = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    if (read.ec != std::errc() || read.ptr != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Whether `digits` are groups of three digits each led by `mark`, after a first group of one to three.
bool grouped_by(std::string_view digits, char mark) {
    const std::size_t first = digits.find(mark);
    if (first == 0 || first > 3 || first == std::string_view::npos) return false;
    for (std::size_t at = first; at < digits.size(); at += 4) {
        if (digits[at] != mark || at + 4 > digits.size()) return false;
        for (std::size_t i = at + 1; i < at + 4; ++i)
            if (digits[i] < '0' || digits[i] > '9') return false;
    }
    for (std::size_t i = 0; i < first; ++i)
        if (digits[i] < '0' || digits[i] > '9') return false;
    return true;
}

bool all_digits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The whole-number part as plain digits: digits alone, or grouped by `mark` in threes.
std::optional<std::string> whole_part(std::string_view text, char mark) {
    if (all_digits(text)) return std::string(text);
    if (!grouped_by(text, mark)) return std::nullopt;
    std::string out;
    for (char c : text)
        if (c != mark) out += c;
    return out;
}

void add_reading(std::vector<double>& readings, std::optional<double> value) {
    if (value && std::find(readings.begin(), readings.end(), *value) == readings.end())
        readings.push_back(*value);
}

}  // namespace

// The whole text as a decimal number: sign, digits with at most one point, optional exponent. Blanks,
// separators and signs of units make it unreadable. The words inf, infinity and nan are read but are not
// finite, so they give none like any other unreadable text.
std::optional<double> read_plain_number(const std::string& text) {
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t int_digits = 0;
    while (i < text.size() && is_digit(text[i]))
        ++i, ++int_digits;
    std::size_t frac_digits = 0;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && is_digit(text[i]))
            ++i, ++frac_digits;
    }
    if (int_digits + frac_digits == 0) return std::nullopt;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        std::size_t exp_digits = 0;
        while (i < text.size() && is_digit(text[i]))
            ++i, ++exp_digits;
        if (exp_digits == 0) return std::nullopt;
    }
    if (i != text.size()) return std::nullopt;
    // The C locale, whatever the process's numeric locale says about the decimal point.
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    const double value = strtod_l(text.c_str(), nullptr, c_locale);
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

// An integer text with more significant digits than a double holds for certain ("123456789012345678",
// as a text cell of an export keeps it) as that exact integer, so that no digit of it is lost; none for
// any other text, and for an integer past 64 bits.
std::optional<nlohmann::json> read_long_integer(const std::string& text) {
    std::string_view digits = text;
    const bool negative = !digits.empty() && digits.front() == '-';
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
    if (digits.size() <= static_cast<std::size_t>(kSpreadsheetDigits)) return std::nullopt;
    for (const char c : digits)
        if (!is_digit(c)) return std::nullopt;
    const std::size_t first = digits.find_first_not_of('0');
    if (first == std::string_view::npos ||
        digits.find_last_not_of('0') - first + 1 <= static_cast<std::size_t>(kSpreadsheetDigits))
        return std::nullopt;
    std::uint64_t magnitude = 0;
    const auto read = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    if (read.ec != std::errc() || read.ptr != digits.data() + digits.size()) return std::nullopt;
    if (!negative) return nlohmann::json(magnitude);
    if (magnitude > static_cast<std::uint64_t>(INT64_MAX) + 1) return std::nullopt;
    return nlohmann::json(static_cast<std::int64_t>(0 - magnitude));
}

std::vector<double> decimal_comma_readings(std::string_view text) {
    std::vector<double> readings;
    std::string sign;
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        if (text[0] == '-') sign = "-";
        text.remove_prefix(1);
    }
    // An exponent as spreadsheet programs write it ("1,23456789012346E+017"): a sign and digits.
    std::string exponent;
    if (const std::size_t e = text.find_first_of("eE"); e != std::string_view::npos) {
        std::string_view power = text.substr(e + 1);
        if (!power.empty() && (power[0] == '+' || power[0] == '-')) power.remove_prefix(1);
        if (!all_digits(power)) return readings;
        exponent = "e" + std::string(text.substr(e + 1));
        text = text.substr(0, e);
    }
    auto read = [&](const std::string& digits) { return plain_decimal(sign + digits + exponent); };
    if (all_digits(text)) add_reading(readings, read(std::string(text)));
    // One decimal mark at most, with digits after it, and the whole part before it plain or grouped in
    // threes by the other mark; or no decimal mark and the digits grouped. The decimal comma's readings
    // come first.
    for (const auto& [decimal, group] : {std::pair{',', '.'}, std::pair{'.', ','}}) {
        const std::size_t at = text.rfind(decimal);
        if (at != std::string_view::npos && text.find(decimal) == at) {
            const std::string_view fraction = text.substr(at + 1);
            auto whole = whole_part(text.substr(0, at), group);
            if (whole && all_digits(fraction))
                add_reading(readings, read(*whole + "." + std::string(fraction)));
        }
        if (auto whole = whole_part(text, group); whole && *whole != text)
            add_reading(readings, read(*whole));
    }
    return readings;
}

std::optional<double> percent_cell_number(double shown_fraction) {
    if (!std::isfinite(shown_fraction)) return std::nullopt;
    // Moving the decimal point of the shortest text that reads back as the cell's number: 0.15 becomes
    // 15 exactly, where 0.15 * 100 is 15.000000000000002.
    std::string text = shortest_positional(shown_fraction);
    std::string sign;
    if (!text.empty() && text[0] == '-') {
        sign = "-";
        text.erase(0, 1);
    }
    std::size_t point = text.find('.');
    if (point == std::string::npos) {
        text += '.';
        point = text.size() - 1;
    }
    text.erase(point, 1);
    while (text.size() < point + 2)
        text += '0';
    text.insert(point + 2, ".");
    if (text.back() == '.') text.pop_back();
    return plain_decimal(sign + text);
}

namespace {

// The length of a group mark at `at`: a blank, a no-break space or a narrow no-break space; 0 for any
// other character.
std::size_t group_blank_at(std::string_view text, std::size_t at) {
    if (at < text.size() && text[at] == ' ') return 1;
    if (text.substr(at, 2) == "\xC2\xA0") return 2;
    if (text.substr(at, 3) == "\xE2\x80\xAF") return 3;
    return 0;
}

}  // namespace

std::optional<double> space_grouped_number(std::string_view text) {
    std::string plain;
    std::size_t at = 0;
    if (at < text.size() && (text[at] == '-' || text[at] == '+')) plain += text[at++];
    const std::size_t first = at;
    while (at < text.size() && is_digit(text[at]))
        plain += text[at++];
    if (at == first || at - first > 3) return std::nullopt;
    std::size_t groups = 0;
    while (const std::size_t mark = group_blank_at(text, at)) {
        at += mark;
        for (int i = 0; i < 3; ++i, ++at) {
            if (at >= text.size() || !is_digit(text[at])) return std::nullopt;
            plain += text[at];
        }
        ++groups;
    }
    if (groups == 0) return std::nullopt;
    if (at < text.size() && (text[at] == ',' || text[at] == '.')) {
        plain += '.';
        const std::size_t fraction = ++at;
        while (at < text.size() && is_digit(text[at]))
            plain += text[at++];
        if (at == fraction) return std::nullopt;
    }
    if (at != text.size()) return std::nullopt;
    return plain_decimal(plain);
}

std::optional<std::string_view> percent_text_number(std::string_view text) {
    if (text.size() < 2 || text.back() != '%') return std::nullopt;
    text.remove_suffix(1);
    if (text.ends_with(' '))
        text.remove_suffix(1);
    else if (text.ends_with("\xC2\xA0"))
        text.remove_suffix(2);
    else if (text.ends_with("\xE2\x80\xAF"))
        text.remove_suffix(3);
    if (text.empty()) return std::nullopt;
    return text;
}

std::optional<ScientificNumber> scientific_number(std::string_view text) {
    ScientificNumber out;
    std::size_t at = 0;
    if (at < text.size() && (text[at] == '-' || text[at] == '+')) out.negative = text[at++] == '-';
    if (at >= text.size() || text[at] < '1' || text[at] > '9') return std::nullopt;
    out.digits += text[at++];
    if (at < text.size() && (text[at] == '.' || text[at] == ',')) {
        const std::size_t fraction = ++at;
        while (at < text.size() && is_digit(text[at]))
            out.digits += text[at++];
        if (at == fraction) return std::nullopt;
    }
    if (at + 2 > text.size() || (text[at] != 'E' && text[at] != 'e')) return std::nullopt;
    ++at;
    // Spreadsheet programs always write the exponent's sign; a code such as "2E10" is not read as one.
    if (text[at] != '+' && text[at] != '-') return std::nullopt;
    const bool negative_power = text[at++] == '-';
    const std::size_t power_at = at;
    int power = 0;
    while (at < text.size() && is_digit(text[at]) && at - power_at < 3)
        power = power * 10 + (text[at++] - '0');
    if (at == power_at || at != text.size()) return std::nullopt;
    out.exponent = negative_power ? -power : power;
    return out;
}

bool rounds_to(std::string_view number, const ScientificNumber& shown) {
    bool negative = false;
    if (!number.empty() && (number[0] == '-' || number[0] == '+')) {
        negative = number[0] == '-';
        number.remove_prefix(1);
    }
    const std::size_t point = number.find('.');
    std::string_view whole = number.substr(0, point);
    std::string_view fraction =
        point == std::string_view::npos ? std::string_view() : number.substr(point + 1);
    if ((whole.empty() && fraction.empty()) || !std::all_of(whole.begin(), whole.end(), is_digit) ||
        !std::all_of(fraction.begin(), fraction.end(), is_digit))
        return false;
    while (!whole.empty() && whole.front() == '0')
        whole.remove_prefix(1);
    std::string significant;
    int exponent = 0;
    if (!whole.empty()) {
        exponent = static_cast<int>(whole.size()) - 1;
        significant.assign(whole);
        significant.append(fraction);
    } else {
        const std::size_t first = fraction.find_first_not_of('0');
        if (first == std::string_view::npos) return false;
        exponent = -static_cast<int>(first) - 1;
        significant.assign(fraction.substr(first));
    }
    const std::size_t kept = shown.digits.size();
    // A spreadsheet keeps the first 15 digits of a longer number as they are.
    if (significant.size() > kept && negative == shown.negative && exponent == shown.exponent &&
        significant.compare(0, kept, shown.digits) == 0 &&
        kept == static_cast<std::size_t>(kSpreadsheetDigits))
        return true;
    if (significant.size() <= kept) {
        significant.append(kept - significant.size(), '0');
    } else {
        // Half away from zero, as spreadsheet programs round what they show.
        const bool up = significant[kept] >= '5';
        significant.resize(kept);
        for (std::size_t i = kept; up && i-- > 0;) {
            if (significant[i] != '9') {
                ++significant[i];
                break;
            }
            significant[i] = '0';
            if (i == 0) {
                significant.insert(significant.begin(), '1');
                significant.pop_back();
                ++exponent;
            }
        }
    }
    return negative == shown.negative && exponent == shown.exponent && significant == shown.digits;
}

}  // namespace quorvel
