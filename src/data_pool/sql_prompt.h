// The prompt that asks the local model for one read-only DuckDB SELECT: fixed rules, today's date, the
// schema with samples, join hints worked out from table and column names, a quoting example, the last
// six questions of the conversation, the question, and on a second attempt what went wrong.
#pragma once

#include "data_pool/schema.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// An earlier data question of the same conversation and the SQL that answered it.
struct PriorTurn {
    std::string question;
    std::string sql;
};

enum class ColumnKind { Numeric, Text, Other };

// From the type name upper-cased: INT, DOUBLE, DECIMAL, FLOAT, REAL, NUMERIC or HUGEINT inside it is
// numeric; else CHAR, TEXT or STRING is text; else other.
ColumnKind column_kind(std::string_view sql_type);

// Lower-cased, letters and digits only (Unicode): Account_Id and accountid match.
std::string normalize_name(std::string_view name);

inline constexpr size_t kPromptHistoryTurns = 6;

// Parent links ("R"."XId" joins "Xs"."Id" (each R row's parent X)) then shared columns of the same kind
// ("A"."c" likely joins "B"."c"), in engine order.
std::vector<std::string> join_hints(const std::vector<SchemaTable>& tables);

// A GROUP BY over the first table's first text and first numeric column, when it has both.
std::optional<std::string> quoting_example(const std::vector<SchemaTable>& tables);

// The ten rules lines the prompt opens with.
std::string_view sql_prompt_rules();

// The whole prompt; `today` is YYYY-MM-DD; `feedback` is the first attempt's failure on the second.
std::string build_sql_prompt(const std::vector<SchemaTable>& tables, std::string_view question,
                             const std::vector<PriorTurn>& history, std::string_view today,
                             const std::optional<std::string>& feedback);

}  // namespace quorvel
