// Reading the kinds of the cell styles of an xlsx workbook from its styles part.
#include "import/xlsx/styles.h"

#include "import/xlsx/package.h"
#include "import/xlsx/values.h"

#include <algorithm>
#include <map>
#include <optional>

namespace quorvel::xlsx {

namespace {

// Whether `found` holds for a character of the format's code or for the inside of one of its brackets:
// quoted text, escaped characters and the fill and padding characters after \ _ * are not code. False
// also when a quote or a bracket is not closed.
template <typename Found>
bool any_format_part(std::string_view code, Found&& found) {
    for (size_t i = 0; i < code.size(); ++i) {
        const char c = code[i];
        if (c == '"') {
            size_t end = code.find('"', i + 1);
            if (end == std::string_view::npos) return false;
            i = end;
        } else if (c == '\\' || c == '_' || c == '*') {
            ++i;
        } else if (c == '[') {
            size_t end = code.find(']', i + 1);
            if (end == std::string_view::npos) return false;
            if (found(code.substr(i, end - i + 1))) return true;
            i = end;
        } else if (found(code.substr(i, 1))) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool is_date_format_code(std::string_view code) {
    return any_format_part(code, [](std::string_view part) {
        if (part.size() > 1) {
            // [h], [mm], [ss]: elapsed time. Other brackets are colours, conditions and locales.
            std::string_view inner = part.substr(1, part.size() - 2);
            if (inner.empty()) return false;
            char first = static_cast<char>(inner[0] | 0x20);
            bool same = std::all_of(inner.begin(), inner.end(),
                                    [&](char x) { return static_cast<char>(x | 0x20) == first; });
            return same && (first == 'h' || first == 'm' || first == 's');
        }
        const char c = part[0];
        char l = static_cast<char>(c | 0x20);
        return ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) &&
               (l == 'd' || l == 'm' || l == 'y' || l == 'h' || l == 's');
    });
}

namespace {

bool has_percent_part(std::string_view code) {
    return any_format_part(code, [](std::string_view part) { return part == "%"; });
}

}  // namespace

bool is_percent_format_code(std::string_view code) {
    return !is_date_format_code(code) && has_percent_part(code);
}

bool is_builtin_date_format(std::uint64_t id) {
    return (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) ||
           (id >= 50 && id <= 58) || (id >= 71 && id <= 81);
}

namespace {

StyleKind kind_of_code(const char* code) {
    if (!code) return StyleKind::Plain;
    if (is_date_format_code(code)) return StyleKind::Date;
    if (has_percent_part(code)) return StyleKind::Percent;
    return StyleKind::Plain;
}

StyleKind kind_of_builtin(std::uint64_t id) {
    if (is_builtin_date_format(id)) return StyleKind::Date;
    // 0% and 0.00%.
    if (id == 9 || id == 10) return StyleKind::Percent;
    return StyleKind::Plain;
}

}  // namespace

std::string digit_pattern_of_code(std::string_view code) {
    // Only the first section counts: it is the one positive numbers are shown by.
    std::string pattern;
    bool zeros_or_text = false;
    for (size_t i = 0; i < code.size(); ++i) {
        const char c = code[i];
        if (c == ';') break;
        if (c == '0' || c == '#') {
            pattern += c;
            // A second placeholder that is a zero may show a digit the number does not have.
            if (c == '0' && pattern.size() > 1) zeros_or_text = true;
        } else if (c == '"') {
            const size_t end = code.find('"', i + 1);
            if (end == std::string_view::npos) return {};
            pattern.append(code.substr(i + 1, end - i - 1));
            zeros_or_text = zeros_or_text || end > i + 1;
            i = end;
        } else if (c == '[') {
            // A locale ([$-409]) or a colour changes no digit; a condition ([<=9999999]) may.
            const size_t end = code.find(']', i + 1);
            if (end == std::string_view::npos) return {};
            const std::string_view inside = code.substr(i + 1, end - i - 1);
            if (inside.empty() || inside[0] == '<' || inside[0] == '>' || inside[0] == '=') return {};
            i = end;
        } else if (c == '\\') {
            if (i + 1 == code.size()) return {};
            pattern += code[++i];
            zeros_or_text = true;
        } else if (std::string_view("$-+/():!^&'~{}<>= ").find(c) != std::string_view::npos) {
            pattern += c;
            zeros_or_text = true;
        } else {
            // A decimal point, grouping, a colour or condition, text (@), an exponent, fill or padding:
            // not a plain run of digits.
            return {};
        }
    }
    if (pattern.find_first_of("0#") == std::string::npos || !zeros_or_text) return {};
    // Digits of a pattern that are no placeholder (a fixed "1" in quotes) would read as placeholders.
    for (size_t i = 0; i < pattern.size(); ++i)
        if (pattern[i] >= '1' && pattern[i] <= '9') return {};
    return pattern;
}

std::string shown_whole_number(std::string_view pattern, std::int64_t value) {
    const bool negative = value < 0;
    std::string digits = std::to_string(value);
    if (negative) digits.erase(0, 1);
    const size_t first = pattern.find_first_of("0#");
    std::string out;
    size_t left = digits.size();  // digits not yet placed, from the right
    for (size_t i = pattern.size(); i-- > 0;) {
        const char c = pattern[i];
        if (c != '0' && c != '#') {
            out += c;
            continue;
        }
        if (left > 0) {
            out += digits[--left];
        } else if (c == '0') {
            out += '0';
        }
        if (i == first)
            while (left > 0)
                out += digits[--left];
    }
    std::reverse(out.begin(), out.end());
    if (negative) out.insert(0, "-");
    return out;
}

Result<CellStyles> read_cell_styles(const ZipArchive& zip, const std::string& part,
                                    const SpreadsheetLimits& limits) {
    QV_TRY_ASSIGN(pugi::xml_document doc, load_xml_part(zip, part, limits.max_part_bytes));
    CellStyles styles;
    pugi::xml_node root = doc.document_element();
    struct Custom {
        StyleKind kind = StyleKind::Plain;
        std::string digits;
    };
    std::map<std::uint64_t, Custom> custom;
    for_children(child(root, "numFmts"), "numFmt", [&](pugi::xml_node fmt) {
        const char* id = attr(fmt, "numFmtId");
        auto index = id ? parse_index(id) : std::nullopt;
        if (!index) return;
        const char* code = attr(fmt, "formatCode");
        const StyleKind kind = kind_of_code(code);
        custom[*index] = {kind, kind == StyleKind::Plain && code ? digit_pattern_of_code(code) : ""};
    });
    std::vector<std::string> patterns;
    bool any_pattern = false;
    for_children(child(root, "cellXfs"), "xf", [&](pugi::xml_node xf) {
        const char* id = attr(xf, "numFmtId");
        auto index = id ? parse_index(id) : std::optional<std::uint64_t>(0);
        StyleKind kind = StyleKind::Plain;
        std::string pattern;
        if (index) {
            auto it = custom.find(*index);
            if (it != custom.end()) {
                kind = it->second.kind;
                pattern = it->second.digits;
            } else {
                kind = kind_of_builtin(*index);
            }
        }
        any_pattern = any_pattern || !pattern.empty();
        styles.kinds.push_back(kind);
        patterns.push_back(std::move(pattern));
    });
    if (any_pattern) styles.digit_patterns = std::move(patterns);
    return styles;
}

}  // namespace quorvel::xlsx
