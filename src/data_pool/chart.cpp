// The chart specification of a query result.
#include "data_pool/chart.h"

#include "core/utf8.h"
#include "core/white_space.h"

namespace quorvel {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool equals_ignoring_case(std::string_view text, std::string_view word) {
    if (text.size() != word.size()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] + 32) : text[i];
        if (c != word[i]) return false;
    }
    return true;
}

// The grammar of a 64-bit float as text: sign, digits with an optional point and fraction (or a
// fraction alone), optional exponent; or a named infinity or NaN.
bool parses_as_float(std::string_view text) {
    size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    const std::string_view rest = text.substr(i);
    if (equals_ignoring_case(rest, "inf") || equals_ignoring_case(rest, "infinity") ||
        equals_ignoring_case(rest, "nan"))
        return true;
    size_t digits = 0;
    while (i < text.size() && is_digit(text[i])) {
        ++i;
        ++digits;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && is_digit(text[i])) {
            ++i;
            ++digits;
        }
    }
    if (digits == 0) return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        size_t exponent = 0;
        while (i < text.size() && is_digit(text[i])) {
            ++i;
            ++exponent;
        }
        if (exponent == 0) return false;
    }
    return i == text.size();
}

// The values of column `index` worth looking at: present and not blank, trimmed.
std::vector<std::string_view> examined_values(const std::vector<std::vector<std::string>>& rows,
                                              size_t index) {
    std::vector<std::string_view> out;
    for (const auto& row : rows) {
        if (index >= row.size()) continue;
        std::string_view value = trim_unicode_white_space(row[index]);
        if (!value.empty()) out.push_back(value);
    }
    return out;
}

}  // namespace

bool is_numeric_chart_value(std::string_view value) {
    const std::string_view trimmed = trim_unicode_white_space(value);
    std::string kept;
    for (size_t pos = 0; pos < trimmed.size();) {
        const size_t start = pos;
        const char32_t cp = utf8_next(trimmed, pos);
        const bool dropped = cp == ' ' || cp == '$' || cp == '%' || cp == ',' || cp == 0xA0 || cp == 0xA3 ||
                             cp == 0xA5 || cp == 0x20AC;
        if (!dropped) kept.append(trimmed.substr(start, pos - start));
    }
    return !kept.empty() && parses_as_float(kept);
}

bool is_date_like_value(std::string_view value) {
    const size_t end = value.find_first_of(" T");
    const std::string_view date = value.substr(0, end);
    int parts = 0;
    bool four_digits = false;
    size_t start = 0;
    for (;;) {
        const size_t split = date.find_first_of("-/", start);
        const std::string_view part =
            date.substr(start, split == std::string_view::npos ? split : split - start);
        if (part.empty()) return false;
        for (char c : part)
            if (!is_digit(c)) return false;
        four_digits = four_digits || part.size() == 4;
        ++parts;
        if (split == std::string_view::npos) break;
        start = split + 1;
    }
    return parts == 3 && four_digits;
}

std::string chart_title(std::string_view question) {
    const std::string_view trimmed = trim_unicode_white_space(question);
    size_t pos = 0, characters = 0;
    while (pos < trimmed.size() && characters < 60) {
        (void)utf8_next(trimmed, pos);
        ++characters;
    }
    if (pos >= trimmed.size()) return std::string(trimmed);
    // The head begins with a non-blank, so trimming it only drops trailing blanks.
    const std::string_view head = trim_unicode_white_space(trimmed.substr(0, pos));
    return std::string(head) + "\u2026";
}

ChartSpec chart_spec_for(const std::vector<std::string>& columns,
                         const std::vector<std::vector<std::string>>& rows, std::string_view question) {
    std::vector<bool> numeric(columns.size()), date_like(columns.size());
    for (size_t i = 0; i < columns.size(); ++i) {
        const auto values = examined_values(rows, i);
        bool all_numeric = !values.empty();
        size_t dates = 0;
        for (std::string_view value : values) {
            all_numeric = all_numeric && is_numeric_chart_value(value);
            dates += is_date_like_value(value) ? 1 : 0;
        }
        numeric[i] = all_numeric;
        date_like[i] = !values.empty() && 2 * dates >= values.size();
    }

    ChartSpec spec;
    std::optional<size_t> x;
    for (size_t i = 0; i < columns.size() && !x; ++i)
        if (date_like[i]) x = i;
    for (size_t i = 0; i < columns.size() && !x; ++i)
        if (!numeric[i]) x = i;
    if (!x && !columns.empty()) x = 0;
    if (x) spec.x = columns[*x];
    spec.chart_type = x && date_like[*x] ? "line" : "bar";
    for (size_t i = 0; i < columns.size(); ++i)
        if (numeric[i] && (!x || i != *x)) spec.series.push_back(columns[i]);
    spec.title = chart_title(question);
    return spec;
}

nlohmann::ordered_json chart_answer_to_json(const ChartAnswer& answer) {
    nlohmann::ordered_json out = pool_query_result_to_json(answer.query);
    nlohmann::ordered_json spec = nlohmann::ordered_json::object();
    spec["chart_type"] = answer.spec.chart_type;
    spec["x"] = answer.spec.x ? nlohmann::ordered_json(*answer.spec.x) : nlohmann::ordered_json(nullptr);
    spec["series"] = answer.spec.series;
    spec["title"] = answer.spec.title;
    out["spec"] = std::move(spec);
    return out;
}

}  // namespace quorvel
