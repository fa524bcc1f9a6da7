// Grouping and aggregates of the demo org's SOQL evaluator.
#include "salesforce/demo_aggregate.h"

#include "core/ascii_case.h"
#include "salesforce/demo_checks.h"
#include "salesforce/demo_eval.h"
#include "salesforce/demo_text.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>

namespace quorvel::demo {

namespace {

using nlohmann::json;

struct Aggregate {
    std::string function;  // upper case
    std::string argument;  // as written; empty for COUNT()
    std::string key;       // FUNCTION(argument in lower case): how HAVING and ORDER BY name it
};

struct SelectColumn {
    bool aggregate = false;
    std::string name;  // the field, or the aggregate's alias
    Aggregate agg;
};

bool known_function(const std::string& name) {
    static const std::set<std::string> kFunctions = {"COUNT", "COUNT_DISTINCT", "SUM", "AVG", "MIN", "MAX"};
    return kFunctions.count(name) != 0;
}

// "SUM(Amount) amt" gives SUM, Amount and the alias amt; nullopt when the item is no function call.
std::optional<std::pair<Aggregate, std::string>> read_call(std::string_view item) {
    size_t open = item.find('(');
    size_t close = item.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open)
        return std::nullopt;
    std::string function = ascii_upper(trim_spaces(item.substr(0, open)));
    if (function.empty() || function.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ_") != std::string::npos)
        return std::nullopt;
    Aggregate agg;
    agg.function = function;
    agg.argument = std::string(trim_spaces(item.substr(open + 1, close - open - 1)));
    agg.key = function + "(" + ascii_lowered(agg.argument) + ")";
    return std::make_pair(agg, std::string(trim_spaces(item.substr(close + 1))));
}

// The name under which a HAVING or ORDER BY term finds its value in a group's lookup record.
std::string lookup_key(std::string_view term) {
    if (auto call = read_call(term)) return call->first.key;
    return ascii_lowered(term);
}

Result<std::vector<SelectColumn>> read_columns(const DemoQuery& query) {
    std::vector<SelectColumn> columns;
    int unnamed = 0;
    for (const auto& item : query.select_items) {
        SelectColumn column;
        if (auto call = read_call(item)) {
            auto& [agg, alias] = *call;
            if (!known_function(agg.function))
                return not_in_sample_org("the function " + agg.function + "()");
            if (alias.find(' ') != std::string::npos)
                return soql_refusal("MALFORMED_QUERY",
                                    "unexpected token: '" + alias.substr(alias.rfind(' ') + 1) + "'");
            column.aggregate = true;
            column.agg = agg;
            column.name = alias.empty() ? "expr" + std::to_string(unnamed++) : alias;
        } else {
            const bool grouped = std::any_of(query.group_by.begin(), query.group_by.end(),
                                             [&](const std::string& g) { return ascii_iequals(g, item); });
            if (!grouped) {
                return soql_refusal("MALFORMED_QUERY", "Field must be grouped or aggregated: " + item);
            }
            column.name = item;
        }
        columns.push_back(std::move(column));
    }
    return columns;
}

// Field names in SOQL ignore letter case; the exact spelling is tried first.
const json* member(const json& record, const std::string& field) {
    if (!record.is_object()) return nullptr;
    auto it = record.find(field);
    if (it == record.end()) {
        for (auto candidate = record.begin(); candidate != record.end(); ++candidate) {
            if (ascii_iequals(candidate.key(), field)) {
                it = candidate;
                break;
            }
        }
    }
    return it == record.end() || it->is_null() ? nullptr : &*it;
}

json compute(const Aggregate& agg, const std::vector<const json*>& rows) {
    if (agg.function == "COUNT" && agg.argument.empty()) return static_cast<std::int64_t>(rows.size());
    std::vector<const json*> values;
    for (const json* row : rows) {
        if (const json* v = member(*row, agg.argument)) values.push_back(v);
    }
    if (agg.function == "COUNT") return static_cast<std::int64_t>(values.size());
    if (agg.function == "COUNT_DISTINCT") {
        std::set<std::string> distinct;
        for (const json* v : values)
            distinct.insert(json_value_text(*v));
        return static_cast<std::int64_t>(distinct.size());
    }
    if (agg.function == "MIN" || agg.function == "MAX") {
        const json* best = nullptr;
        for (const json* v : values) {
            if (!best) {
                best = v;
                continue;
            }
            int c = compare_values(*v, *best);
            if (agg.function == "MAX" ? c > 0 : c < 0) best = v;
        }
        return best ? *best : json(nullptr);
    }
    // SUM and AVG read numbers only; integers stay integers while they fit.
    double sum = 0;
    std::int64_t int_sum = 0;
    bool all_integers = true;
    size_t n = 0;
    for (const json* v : values) {
        if (!v->is_number()) continue;
        ++n;
        sum += v->get<double>();
        if (v->is_number_integer() && all_integers) {
            std::int64_t x = v->get<std::int64_t>();
            if ((x > 0 && int_sum > std::numeric_limits<std::int64_t>::max() - x) ||
                (x < 0 && int_sum < std::numeric_limits<std::int64_t>::min() - x)) {
                all_integers = false;
            } else {
                int_sum += x;
            }
        } else {
            all_integers = false;
        }
    }
    if (n == 0) return nullptr;
    if (agg.function == "AVG") return sum / static_cast<double>(n);
    if (all_integers) return int_sum;
    return std::isfinite(sum) ? json(sum) : json(nullptr);
}

struct Group {
    std::vector<const json*> rows;
    json lookup = json::object();  // group fields, aggregate keys and aliases, for HAVING and ORDER BY
    json out = json::object();
};

}  // namespace

bool is_aggregate_query(const DemoQuery& query) {
    if (!query.group_by.empty()) return true;
    return std::any_of(query.select_items.begin(), query.select_items.end(), [](const std::string& item) {
        auto call = read_call(item);
        return call && known_function(call->first.function) && !call->first.argument.empty();
    });
}

Result<SoqlResult> aggregate_demo_records(const DemoQuery& query, const std::vector<RecordJson>& records,
                                          std::int64_t today) {
    QV_TRY_ASSIGN(std::vector<SelectColumn> columns, read_columns(query));

    // Every aggregate that a column, HAVING or ORDER BY names is computed once per group.
    std::vector<Aggregate> needed;
    auto need = [&](const Aggregate& agg) {
        if (std::none_of(needed.begin(), needed.end(), [&](const Aggregate& a) { return a.key == agg.key; }))
            needed.push_back(agg);
    };
    for (const auto& column : columns) {
        if (column.aggregate) need(column.agg);
    }
    std::vector<DemoCondition> having = query.having;
    for (auto& condition : having) {
        if (auto call = read_call(condition.field)) {
            if (!known_function(call->first.function))
                return not_in_sample_org("the function " + call->first.function + "()");
            need(call->first);
        }
        condition.field = lookup_key(condition.field);
    }
    if (query.order_by) {
        if (auto call = read_call(*query.order_by); call && known_function(call->first.function))
            need(call->first);
    }
    QV_TRY_ASSIGN(std::vector<ResolvedCondition> resolved, resolve_conditions(having, today));

    // Groups in the order their first record comes; a missing or null value is a group of its own.
    std::vector<Group> groups;
    std::map<std::vector<std::optional<std::string>>, size_t> index;
    for (const auto& record : records) {
        std::vector<std::optional<std::string>> key;
        for (const auto& field : query.group_by) {
            const json* v = member(record, field);
            key.push_back(v ? std::optional<std::string>(v->dump()) : std::nullopt);
        }
        auto [it, inserted] = index.emplace(key, groups.size());
        if (inserted) groups.emplace_back();
        groups[it->second].rows.push_back(&record);
    }
    if (groups.empty() && query.group_by.empty()) groups.emplace_back();  // COUNT over no rows is 0

    std::vector<Group> kept;
    for (auto& group : groups) {
        for (const auto& field : query.group_by) {
            const json* v = group.rows.empty() ? nullptr : member(*group.rows.front(), field);
            group.lookup[ascii_lowered(field)] = v ? *v : json(nullptr);
        }
        for (const auto& agg : needed)
            group.lookup[agg.key] = compute(agg, group.rows);
        group.out["attributes"] = {{"type", "AggregateResult"}};
        for (const auto& column : columns) {
            const json& value = group.lookup[column.aggregate ? column.agg.key : ascii_lowered(column.name)];
            group.out[column.name] = value;
            if (column.aggregate) group.lookup[ascii_lowered(column.name)] = value;
        }
        bool keep = std::all_of(resolved.begin(), resolved.end(),
                                [&](const ResolvedCondition& c) { return condition_holds(group.lookup, c); });
        if (keep) kept.push_back(std::move(group));
    }

    if (query.order_by && kept.size() >= 2) {
        const std::string key = lookup_key(*query.order_by);
        const bool descending = query.descending;
        const bool nulls_last = query.nulls_last.value_or(descending);
        std::stable_sort(kept.begin(), kept.end(), [&](const Group& a, const Group& b) {
            const json* va = member(a.lookup, key);
            const json* vb = member(b.lookup, key);
            if (!va || !vb) {
                if (!va && !vb) return false;
                return nulls_last ? vb == nullptr : va == nullptr;
            }
            int c = compare_values(*va, *vb);
            return descending ? c > 0 : c < 0;
        });
    }

    SoqlResult result;
    result.total_size = kept.size();
    if (query.limit && *query.limit < kept.size()) kept.resize(static_cast<size_t>(*query.limit));
    for (auto& group : kept)
        result.records.push_back(std::move(group.out));
    return result;
}

}  // namespace quorvel::demo
