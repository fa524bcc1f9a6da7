// Quoting of SQL identifiers written into DuckDB statements.
#pragma once

#include <string>
#include <string_view>

namespace quorvel {

// The name between double quotes, every double quote inside it doubled.
inline std::string quote_sql_ident(std::string_view name) {
    std::string out;
    out.reserve(name.size() + 2);
    out.push_back('"');
    for (char c : name) {
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

}  // namespace quorvel
