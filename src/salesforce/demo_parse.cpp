// The demo org's SOQL parser: select items, FROM, WHERE, GROUP BY, HAVING, ORDER BY and LIMIT of one
// query. Sub-selects (IN lists and child subqueries) stay text here; the evaluator runs them, one level
// deep at most.
#include "core/ascii_case.h"
#include "salesforce/demo.h"
#include "salesforce/demo_checks.h"
#include "salesforce/demo_text.h"

namespace quorvel::demo {

namespace {

// One leading and one trailing quote come off when both are there; inside, \' and \\ are the quote and
// the backslash (the SOQL string literal escapes).
std::string unquote(std::string_view text) {
    if (!(text.size() >= 2 && text.front() == '\'' && text.back() == '\'')) return std::string(text);
    text = text.substr(1, text.size() - 2);
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) ++i;
        out.push_back(text[i]);
    }
    return out;
}

std::vector<std::string> split_list(std::string_view inner) {
    std::vector<std::string> items;
    size_t start = 0;
    for (;;) {
        size_t comma = inner.find(',', start);
        std::string_view item =
            inner.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        items.push_back(unquote(trim_spaces(item)));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return items;
}

DemoLiteral parse_literal(std::string_view text, bool set_operator) {
    if (set_operator && text.size() > 8 && text.front() == '(' && text.back() != ')' &&
        ascii_iequals(trim_spaces(text.substr(1)).substr(0, 7), "select ")) {
        DemoLiteral literal{std::vector<std::string>{}};
        literal.subselect = std::string(text);  // the evaluator refuses it: the sub-select is not closed
        return literal;
    }
    if (text.size() >= 2 && text.front() == '(' && text.back() == ')') {
        std::string_view inner = trim_spaces(text.substr(1, text.size() - 2));
        if (set_operator && inner.size() > 7 && ascii_iequals(inner.substr(0, 7), "select ")) {
            DemoLiteral literal{std::vector<std::string>{}};
            literal.subselect = std::string(inner);
            return literal;
        }
        return {split_list(text.substr(1, text.size() - 2))};
    }
    if (text.empty()) return {std::string()};
    if (text.front() == '\'') return {unquote(text)};
    if (auto number = parse_number(text)) return {*number};
    DemoLiteral literal{std::string(text)};
    if (ascii_iequals(text, "null")) {
        literal.null_literal = true;
    } else {
        // Any day will do to tell a date literal (or a malformed one) from a plain word.
        auto range = resolve_date_literal(text, 0);
        if (!range.ok() || range->has_value()) literal.date_literal = std::string(text);
    }
    return literal;
}

// Pieces of a condition list split at " and " outside parentheses (inside quotes too: the demo has
// always cut there).
std::vector<DemoCondition> parse_conditions(std::string_view text) {
    std::vector<DemoCondition> conditions;
    const std::string lower = ascii_lowered(text);
    size_t piece_start = 0;
    for (;;) {
        size_t and_at = find_top_level(lower, " and ", piece_start, false);
        std::string_view piece = text.substr(
            piece_start, and_at == std::string::npos ? std::string_view::npos : and_at - piece_start);
        if (auto condition = parse_demo_condition(trim_spaces(piece))) conditions.push_back(*condition);
        if (and_at == std::string::npos) break;
        piece_start = and_at + 5;
    }
    return conditions;
}

// Items split at commas outside parentheses and quotes: a child subquery's own list stays in its item.
std::vector<std::string> split_fields(std::string_view text) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        size_t comma = find_top_level(text, ",", start);
        std::string_view item = trim_spaces(
            text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (!item.empty()) fields.emplace_back(item);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return fields;
}

}  // namespace

std::optional<DemoCondition> parse_demo_condition(std::string_view piece) {
    std::string lower = ascii_lowered(piece);
    struct Candidate {
        const char* token;
        DemoOperator op;
        bool in_lower;
    };
    static constexpr Candidate kOrder[] = {
        {"!=", DemoOperator::Ne, false},         {">=", DemoOperator::Ge, false},
        {"<=", DemoOperator::Le, false},         {" like ", DemoOperator::Like, true},
        {" not in ", DemoOperator::NotIn, true}, {" in ", DemoOperator::In, true},
        {"=", DemoOperator::Eq, false},          {">", DemoOperator::Gt, false},
        {"<", DemoOperator::Lt, false},
    };
    for (const auto& candidate : kOrder) {
        std::string_view haystack = candidate.in_lower ? std::string_view(lower) : piece;
        // Operators inside parentheses belong to a sub-select or a list, not to this piece.
        size_t at = find_top_level(haystack, candidate.token, 0, false);
        if (at == std::string_view::npos) continue;
        std::string_view field = trim_spaces(piece.substr(0, at));
        if (field.empty()) return std::nullopt;
        std::string_view literal =
            trim_spaces(piece.substr(at + std::char_traits<char>::length(candidate.token)));
        const bool set_operator = candidate.op == DemoOperator::In || candidate.op == DemoOperator::NotIn;
        return DemoCondition{std::string(field), candidate.op, parse_literal(literal, set_operator)};
    }
    return std::nullopt;
}

Result<DemoQuery> parse_demo_query(std::string_view soql) {
    const std::string text = normalise_white_space(soql);
    QV_TRY_STATUS(check_demo_quotes(text));
    const std::string lower = ascii_lowered(text);
    // The outer FROM: a child subquery in the select list has a FROM of its own.
    size_t from = find_top_level(lower, " from ");
    if (from == std::string::npos) return malformed_query(text, "'<EOF>'");

    DemoQuery query;
    query.text = text;
    std::string_view select = trim_spaces(std::string_view(text).substr(0, from));
    if (!ascii_iequals(select.substr(0, 6), "select"))
        return malformed_query(text, "'" + std::string(first_word(text)) + "'", 0);
    select = trim_spaces(select.substr(6));
    query.select_items = split_fields(select);

    const std::string_view rest = trim_spaces(std::string_view(text).substr(from + 6));
    const std::string rest_lower = ascii_lowered(rest);
    query.object_name = std::string(first_word(rest));

    // Each clause keyword counts only outside parentheses and quotes, so a sub-select keeps its own.
    struct Clause {
        std::string_view keyword;
        size_t at = std::string::npos;
    };
    Clause where{" where "}, group{" group by "}, having{" having "}, order{" order by "}, limit{" limit "};
    Clause* clauses[] = {&where, &group, &having, &order, &limit};
    for (Clause* clause : clauses)
        clause->at = find_top_level(rest_lower, clause->keyword);
    // A clause's text runs to the nearest later keyword that starts after it.
    auto text_of = [&](const Clause& clause) -> std::optional<std::string_view> {
        if (clause.at == std::string::npos) return std::nullopt;
        size_t begin = clause.at + clause.keyword.size();
        size_t end = rest.size();
        for (const Clause* other : clauses) {
            if (other != &clause && other->at != std::string::npos && other->at >= begin)
                end = std::min(end, other->at);
        }
        return rest.substr(begin, end - begin);
    };

    if (auto where_text = text_of(where)) query.conditions = parse_conditions(*where_text);
    if (auto group_text = text_of(group)) {
        query.group_by = split_fields(*group_text);
        for (const auto& field : query.group_by) {
            if (field.find('(') != std::string::npos || field.find(' ') != std::string::npos)
                return not_in_sample_org("GROUP BY " + field);
        }
    }
    if (auto having_text = text_of(having)) query.having = parse_conditions(*having_text);

    if (auto order_text = text_of(order)) {
        std::string_view order_by = trim_spaces(*order_text);
        if (!order_by.empty()) {
            std::string_view field = first_word(order_by);
            query.order_by = std::string(field);
            std::string_view after = trim_spaces(order_by.substr(field.size()));
            query.descending = ascii_iequals(first_word(after), "desc");
            // NULLS FIRST / NULLS LAST follow the field or its direction.
            for (int word = 0; word < 2 && !after.empty(); ++word) {
                std::string_view w = first_word(after);
                after = trim_spaces(after.substr(w.size()));
                if (!ascii_iequals(w, "nulls")) continue;
                std::string_view which = first_word(after);
                if (ascii_iequals(which, "last")) query.nulls_last = true;
                if (ascii_iequals(which, "first")) query.nulls_last = false;
                break;
            }
        }
    }

    if (limit.at != std::string::npos)
        query.limit = parse_count(first_word(rest.substr(limit.at + limit.keyword.size())));
    return query;
}

}  // namespace quorvel::demo
