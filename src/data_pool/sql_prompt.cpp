// The SQL prompt and its hints.
#include "data_pool/sql_prompt.h"

#include "core/ascii_case.h"
#include "core/utf8.h"
#include "data_pool/sql_ident.h"
#include "data_pool/unicode_text.h"

#include <algorithm>

namespace quorvel {

namespace {

constexpr std::string_view kRules =
    "You are a DuckDB SQL generator. Output ONLY a single read-only SQL SELECT query - no explanation, no "
    "markdown fences.\n"
    "\n"
    "Rules:\n"
    "- Use the exact column names shown, double-quoted (e.g. \"Amount\"). Never invent columns.\n"
    "- Identify records by name, not by Id. Salesforce Ids (\"001\u2026\", \"006\u2026\") mean nothing to a "
    "person. When a human-readable column exists - \"Name\", \"FirstName\"/\"LastName\", \"CaseNumber\", or "
    "a "
    "label column like \"Account\"/\"Owner\" - SELECT and GROUP BY that instead of the matching Id column. "
    "Only "
    "include an Id when the question explicitly asks for ids. If the only identifying column available is an "
    "Id, use it.\n"
    "- To find rows for a label (a stage, region, quarter\u2026), filter on the column whose sample values "
    "match it - even if the column has a generic name.\n"
    "- Use SUM/AVG/COUNT with GROUP BY for totals; ORDER BY \u2026 DESC + LIMIT for \"top N\".\n"
    "- A follow-up question may refer to an earlier one (e.g. \"and for the US?\"); reuse the earlier "
    "query's shape, changing only what the follow-up asks.\n"
    "- Only SELECT is allowed.\n"
    "\n";

constexpr std::string_view kAttachedNote =
    "These tables come from several data sources attached together. Each is shown with its source prefix "
    "(e.g. pool0.\"Accounts\"). Reference every table exactly as shown, including the prefix. You may join "
    "across sources where the columns line up.\n\n";

std::string date_paragraph(std::string_view today) {
    const std::string d(today);
    return "Today's date is " + d +
           " (YYYY-MM-DD). Date columns hold text in this format, which sorts and compares correctly as "
           "strings. "
           "For relative-date filters, compare against a 'YYYY-MM-DD' literal: e.g. overdue open "
           "opportunities "
           "are those whose close-date column is < '" +
           d +
           "' while the record is still open; for \"last N days\" subtract N days from today yourself and "
           "compare against that literal. Choose the date column whose meaning matches the question rather "
           "than "
           "one that merely looks date-named.\n\n";
}

// Whether table `s` is named as the plural (or singular) of the link's stem.
bool names_the_parent(const std::string& table, const std::string& stem) {
    if (table == stem || table == stem + "s" || table == stem + "es") return true;
    return !stem.empty() && stem.back() == 'y' && table == stem.substr(0, stem.size() - 1) + "ies";
}

}  // namespace

ColumnKind column_kind(std::string_view sql_type) {
    std::string upper(sql_type);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    for (const char* numeric : {"INT", "DOUBLE", "DECIMAL", "FLOAT", "REAL", "NUMERIC", "HUGEINT"})
        if (upper.find(numeric) != std::string::npos) return ColumnKind::Numeric;
    for (const char* text : {"CHAR", "TEXT", "STRING"})
        if (upper.find(text) != std::string::npos) return ColumnKind::Text;
    return ColumnKind::Other;
}

std::string normalize_name(std::string_view name) {
    const std::string lowered = unicode_lowercase(name);
    std::string out;
    size_t pos = 0;
    while (pos < lowered.size()) {
        const size_t start = pos;
        const char32_t cp = utf8_next(lowered, pos);
        if (is_unicode_alnum(cp)) out.append(lowered, start, pos - start);
    }
    return out;
}

std::vector<std::string> join_hints(const std::vector<SchemaTable>& tables) {
    std::vector<std::string> lines;
    for (const SchemaTable& child : tables) {
        for (const SchemaColumn& link : child.columns) {
            if (link.name.size() < 3 || !ascii_lowered(link.name).ends_with("id")) continue;
            std::string stem = link.name.substr(0, link.name.size() - 2);
            const std::string lowered_stem = ascii_lowered(stem);
            if (lowered_stem == "lastmodifiedby" || lowered_stem == "createdby" || lowered_stem == "owner")
                stem = "User";
            const std::string wanted = normalize_name(stem);
            for (const SchemaTable& parent : tables) {
                if (parent.name == child.name || !names_the_parent(normalize_name(parent.name), wanted))
                    continue;
                auto id = std::find_if(parent.columns.begin(), parent.columns.end(),
                                       [](const SchemaColumn& c) { return normalize_name(c.name) == "id"; });
                if (id == parent.columns.end()) continue;
                lines.push_back(qualified_table_name(child) + "." + quote_sql_ident(link.name) + " joins " +
                                qualified_table_name(parent) + "." + quote_sql_ident(id->name) + " (each " +
                                child.name + " row's parent " + stem + ")");
            }
        }
    }
    for (size_t i = 0; i < tables.size(); ++i) {
        for (size_t j = i + 1; j < tables.size(); ++j) {
            for (const SchemaColumn& a : tables[i].columns) {
                for (const SchemaColumn& b : tables[j].columns) {
                    if (normalize_name(a.name) != normalize_name(b.name) ||
                        column_kind(a.sql_type) != column_kind(b.sql_type))
                        continue;
                    lines.push_back(qualified_table_name(tables[i]) + "." + quote_sql_ident(a.name) +
                                    " likely joins " + qualified_table_name(tables[j]) + "." +
                                    quote_sql_ident(b.name));
                }
            }
        }
    }
    return lines;
}

std::optional<std::string> quoting_example(const std::vector<SchemaTable>& tables) {
    if (tables.empty()) return std::nullopt;
    const auto& columns = tables.front().columns;
    auto of_kind = [&](ColumnKind kind) {
        return std::find_if(columns.begin(), columns.end(),
                            [kind](const SchemaColumn& c) { return column_kind(c.sql_type) == kind; });
    };
    auto numeric = of_kind(ColumnKind::Numeric);
    auto text = of_kind(ColumnKind::Text);
    if (numeric == columns.end() || text == columns.end()) return std::nullopt;
    const std::string t = quote_sql_ident(text->name);
    return "SELECT " + t + ", SUM(" + quote_sql_ident(numeric->name) + ") AS total FROM " +
           qualified_table_name(tables.front()) + " GROUP BY " + t + " ORDER BY total DESC LIMIT 5";
}

std::string_view sql_prompt_rules() {
    return kRules;
}

std::string build_sql_prompt(const std::vector<SchemaTable>& tables, std::string_view question,
                             const std::vector<PriorTurn>& history, std::string_view today,
                             const std::optional<std::string>& feedback) {
    std::string prompt(kRules);
    prompt += date_paragraph(today);
    if (std::any_of(tables.begin(), tables.end(),
                    [](const SchemaTable& t) { return t.qualifier.has_value(); }))
        prompt += kAttachedNote;
    prompt += "Schema:\n" + describe_pool_schema(tables);
    if (auto hints = join_hints(tables); !hints.empty()) {
        prompt += "\nLikely relationships:\n";
        for (const std::string& line : hints)
            prompt += "- " + line + "\n";
    }
    if (auto example = quoting_example(tables)) prompt += "\nExample of correct quoting:\n" + *example + "\n";
    if (!history.empty()) {
        prompt += "\nEarlier in this conversation:\n";
        const size_t first = history.size() > kPromptHistoryTurns ? history.size() - kPromptHistoryTurns : 0;
        for (size_t i = first; i < history.size(); ++i)
            prompt += "- Q: " + history[i].question + "\n  SQL: " + history[i].sql + "\n";
    }
    prompt += "\nQuestion: " + std::string(question) + "\n";
    if (feedback)
        prompt +=
            "\nYour previous attempt failed: " + *feedback + "\nFix it and output only the corrected SQL.\n";
    prompt += "\nSQL:";
    return prompt;
}

}  // namespace quorvel
