// Shortest round-trip digits laid out as json_record::number_text lays them out, in a stack buffer.
#include "export/number_chars.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace quorvel {

namespace {

template <typename Int>
void append_int(std::string& out, Int value) {
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, res.ptr);
}

// Most numbers of a record are amounts: whole, or with a few decimals. Below 1e9 a double's rounding
// interval is far narrower than 0.001, so when value * 10^d (d <= 3, the least that works) is a whole m
// with no trailing zero and m / 10^d gives the value back, the decimal m * 10^-d is the one shortest text
// that reads back as the value: the text to_chars would give, laid out without its scientific detour.
bool append_short_decimal(std::string& out, double value) {
    constexpr double kScales[] = {1, 10, 100, 1000};
    const double magnitude = std::fabs(value);
    if (!(magnitude < 1e9)) return false;
    for (int decimals = 0; decimals < 4; ++decimals) {
        const double scaled = magnitude * kScales[decimals];
        const double whole = std::nearbyint(scaled);
        if (whole != scaled || whole / kScales[decimals] != magnitude) continue;
        auto digits = static_cast<std::uint64_t>(whole);
        if (decimals > 0 && digits % 10 == 0) return false;
        if (std::signbit(value)) out.push_back('-');
        if (decimals == 0) {
            append_int(out, digits);
            out.append(".0");
            return true;
        }
        std::uint64_t divisor = 1;
        for (int d = 0; d < decimals; ++d)
            divisor *= 10;
        append_int(out, digits / divisor);
        out.push_back('.');
        char fraction[3];
        std::uint64_t rest = digits % divisor;
        for (int d = decimals - 1; d >= 0; --d, rest /= 10)
            fraction[d] = static_cast<char>('0' + rest % 10);
        out.append(fraction, static_cast<std::size_t>(decimals));
        return true;
    }
    return false;
}

}  // namespace

bool integer_needs_text_cell(std::string_view digits) {
    if (!digits.empty() && digits.front() == '-') digits.remove_prefix(1);
    if (digits.size() <= kCellNumberDigits) return false;
    for (char c : digits)
        if (c < '0' || c > '9') return false;
    const std::size_t first = digits.find_first_not_of('0');
    if (first == std::string_view::npos) return false;
    const std::size_t last = digits.find_last_not_of('0');
    return last - first + 1 > kCellNumberDigits;
}

void append_integer_text(std::string& out, std::int64_t value) {
    append_int(out, value);
}

void append_integer_text(std::string& out, std::uint64_t value) {
    append_int(out, value);
}

void append_number_text(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out.append("null");
        return;
    }
    if (value == 0) {
        out.append(std::signbit(value) ? "-0.0" : "0.0");
        return;
    }
    if (append_short_decimal(out, value)) return;
    // d.ddde±x, split into its digits and the place of the decimal point.
    char sci[40];
    const char* end = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific).ptr;
    const char* at = sci;
    if (*at == '-') {
        out.push_back('-');
        ++at;
    }
    const char* e = static_cast<const char*>(std::memchr(at, 'e', static_cast<std::size_t>(end - at)));
    char digits[24];
    int length = 0;
    for (const char* p = at; p < e; ++p)
        if (*p != '.') digits[length++] = *p;
    int exp10 = 0;
    std::from_chars(e[1] == '+' ? e + 2 : e + 1, end, exp10);
    const int point = exp10 + 1;

    if (length <= point && point <= 16) {
        out.append(digits, static_cast<std::size_t>(length));
        out.append(static_cast<std::size_t>(point - length), '0');
        out.append(".0");
    } else if (0 < point && point <= 16) {
        out.append(digits, static_cast<std::size_t>(point));
        out.push_back('.');
        out.append(digits + point, static_cast<std::size_t>(length - point));
    } else if (-5 < point && point <= 0) {
        out.append("0.");
        out.append(static_cast<std::size_t>(-point), '0');
        out.append(digits, static_cast<std::size_t>(length));
    } else {
        out.push_back(digits[0]);
        if (length > 1) {
            out.push_back('.');
            out.append(digits + 1, static_cast<std::size_t>(length - 1));
        }
        out.push_back('e');
        append_int(out, point - 1);
    }
}

}  // namespace quorvel
