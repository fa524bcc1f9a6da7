// The read-only SQL text check, step by step.
#include "data_pool/safety.h"

#include "core/utf8.h"
#include "core/white_space.h"
#include "data_pool/unicode_text.h"

#include <string>

namespace quorvel {

namespace {

// Comments go; quoted text is copied unchanged and never starts one.
std::string remove_comments(std::string_view sql) {
    std::string out;
    out.reserve(sql.size());
    enum class In { Code, Literal, Identifier } in = In::Code;
    for (size_t i = 0; i < sql.size(); ++i) {
        const char c = sql[i];
        const char next = i + 1 < sql.size() ? sql[i + 1] : '\0';
        switch (in) {
            case In::Literal:
                out.push_back(c);
                if (c == '\'') {
                    if (next == '\'') {
                        out.push_back(next);
                        ++i;
                    } else {
                        in = In::Code;
                    }
                }
                break;
            case In::Identifier:
                out.push_back(c);
                if (c == '"') in = In::Code;
                break;
            case In::Code:
                if (c == '-' && next == '-') {
                    size_t end = sql.find('\n', i);
                    if (end == std::string_view::npos) return out;
                    i = end - 1;  // the line feed itself stays
                } else if (c == '/' && next == '*') {
                    size_t end = sql.find("*/", i + 2);
                    if (end == std::string_view::npos) return out;
                    out.push_back(' ');
                    i = end + 1;
                } else {
                    out.push_back(c);
                    if (c == '\'') in = In::Literal;
                    if (c == '"') in = In::Identifier;
                }
                break;
        }
    }
    return out;
}

// Every character of a single-quoted literal, its quotes included, becomes one space.
std::string blank_literals(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool inside = false;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t start = pos;
        const char32_t cp = utf8_next(text, pos);
        if (!inside) {
            if (cp == '\'') {
                out.push_back(' ');
                inside = true;
            } else {
                out.append(text.substr(start, pos - start));
            }
        } else if (cp == '\'') {
            if (pos < text.size() && text[pos] == '\'') {
                out += "  ";
                ++pos;
            } else {
                out.push_back(' ');
                inside = false;
            }
        } else {
            out.push_back(' ');
        }
    }
    return out;
}

bool is_word_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

Status check_read_only_sql(std::string_view sql) {
    const std::string without_comments = remove_comments(sql);
    const std::string_view trimmed = trim_unicode_white_space(without_comments);
    if (trimmed.empty()) return make_app_error(codes::kValidation, "empty query");

    const std::string lowered = unicode_lowercase(trimmed);
    if (!lowered.starts_with("select") && !lowered.starts_with("with"))
        return make_app_error(codes::kValidation, "query must start with SELECT or WITH");

    const std::string blanked = blank_literals(lowered);
    if (size_t semicolon = blanked.find(';'); semicolon != std::string::npos) {
        if (!trim_unicode_white_space(std::string_view(blanked).substr(semicolon + 1)).empty())
            return make_app_error(codes::kValidation, "only a single statement is allowed");
    }

    for (size_t i = 0; i < blanked.size();) {
        if (!is_word_byte(blanked[i])) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < blanked.size() && is_word_byte(blanked[end]))
            ++end;
        const std::string_view word = std::string_view(blanked).substr(i, end - i);
        for (std::string_view denied : DENIED_SQL_WORDS) {
            if (word == denied)
                return make_app_error_owned(
                    codes::kValidation, "'" + std::string(word) +
                                            "' is not allowed - only read-only SELECT queries are permitted");
        }
        i = end;
    }
    return ok_status();
}

}  // namespace quorvel
