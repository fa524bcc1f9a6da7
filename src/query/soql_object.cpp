// Reading the FROM object of a SOQL text.
#include "query/soql_object.h"

#include "core/ascii_case.h"
#include "core/white_space.h"

namespace quorvel {
namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The keyword FROM at `p`, standing as a word of its own.
bool from_keyword_at(std::string_view text, size_t p) {
    if (p + 4 > text.size()) return false;
    static constexpr std::string_view kFrom = "from";
    for (size_t i = 0; i < kFrom.size(); ++i)
        if (ascii_lower(text[p + i]) != kFrom[i]) return false;
    if (p > 0 && (is_name_char(text[p - 1]) || text[p - 1] == '.')) return false;
    return p + 4 == text.size() || !is_name_char(text[p + 4]);
}

}  // namespace

std::optional<size_t> top_level_from(std::string_view soql) {
    bool quoted = false;
    int depth = 0;
    for (size_t p = 0; p < soql.size(); ++p) {
        const char c = soql[p];
        if (quoted) {
            if (c == '\\')
                ++p;
            else if (c == '\'')
                quoted = false;
            continue;
        }
        if (c == '\'') {
            quoted = true;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')') {
            if (depth > 0) --depth;
        } else if (depth == 0 && from_keyword_at(soql, p)) {
            return p;
        }
    }
    return std::nullopt;
}

std::optional<std::string> soql_from_object(std::string_view soql) {
    const auto p = top_level_from(soql);
    if (!p) return std::nullopt;
    size_t start = *p + 4;
    while (start < soql.size() && is_space(soql[start]))
        ++start;
    size_t end = start;
    while (end < soql.size() && is_name_char(soql[end]))
        ++end;
    // "FROM" must be followed by a blank and then a plain name ("FROM Account", "FROM Account a").
    if (start == *p + 4 || end == start) return std::nullopt;
    if (end < soql.size() && !is_space(soql[end])) return std::nullopt;
    return std::string(soql.substr(start, end - start));
}

std::optional<std::pair<std::size_t, std::size_t>> find_select_list(const std::string& soql) {
    const std::string text = ascii_lowered(soql);
    std::size_t i = 0;
    while (i < text.size() && is_space(text[i]))
        ++i;
    if (text.compare(i, 6, "select") != 0) return std::nullopt;
    const std::size_t start = i + 6;
    const auto from = top_level_from(soql);
    if (!from || *from < start) return std::nullopt;
    return std::make_pair(start, *from);
}

std::optional<std::vector<std::string>> select_list_fields(const std::string& soql) {
    auto range = find_select_list(soql);
    if (!range) return std::nullopt;
    const std::string list = soql.substr(range->first, range->second - range->first);
    if (list.find('(') != std::string::npos) return std::nullopt;
    std::vector<std::string> fields;
    std::size_t from = 0;
    for (;;) {
        const std::size_t comma = list.find(',', from);
        std::string piece(trim_unicode_white_space(list.substr(from, comma - from)));
        if (!piece.empty()) fields.push_back(std::move(piece));
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
    return fields;
}

}  // namespace quorvel
