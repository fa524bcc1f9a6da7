// The text check every statement over pool data passes before it runs: one SELECT (or WITH ... SELECT),
// no second statement, none of the words that write, configure, attach or read files. It neither parses
// nor rewrites SQL; the read-only, locked engine (data_pool/query.h) is the boundary behind it.
#pragma once

#include "core/app_error.h"

#include <array>
#include <string_view>

namespace quorvel {

inline constexpr std::array<std::string_view, 24> DENIED_SQL_WORDS = {
    "insert", "update",   "delete",       "drop",      "create",    "alter",     "attach", "detach",
    "copy",   "pragma",   "set",          "reset",     "install",   "load",      "call",   "export",
    "import", "read_csv", "read_parquet", "read_json", "read_text", "read_blob", "glob",   "system"};

// Success, or VALIDATION_ERROR "empty query", "query must start with SELECT or WITH", "only a single
// statement is allowed" or "'{}' is not allowed - only read-only SELECT queries are permitted" (the first
// denied word, lower-cased). Comments are removed first; single-quoted literals are blanked before the
// statement and word rules, double-quoted identifiers are not.
Status check_read_only_sql(std::string_view sql);

}  // namespace quorvel
