// Reading the FROM object of a SOQL text.
#include "query/soql_object.h"

#include "core/ascii_case.h"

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

}  // namespace quorvel
