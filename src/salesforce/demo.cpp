// The demo org and its SOQL evaluator.
#include "salesforce/demo.h"

#include "core/ascii_case.h"
#include "core/clock.h"
#include "salesforce/demo_aggregate.h"
#include "salesforce/demo_checks.h"
#include "salesforce/demo_eval.h"
#include "salesforce/demo_text.h"
#include "salesforce/records_json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <set>
#include <stdexcept>

namespace quorvel::embedded {
extern const unsigned char demo_data_json[];
extern const std::size_t demo_data_json_size;
}  // namespace quorvel::embedded

namespace quorvel::demo {

namespace {

using nlohmann::json;

// Salesforce answers a describe of an object the org lacks with 404 NOT_FOUND, worded by the client so.
AppError no_object(std::string_view) {
    return make_app_error(codes::kApi, "Describe failed: NOT_FOUND: The requested resource does not exist");
}

// Bytewise, the shorter first when one is a prefix of the other.
int compare_texts(std::string_view a, std::string_view b) {
    int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

bool eq_holds(const json& v, const DemoLiteral& literal) {
    if (const auto* text = std::get_if<std::string>(&literal.value)) return json_value_text(v) == *text;
    if (const auto* number = std::get_if<double>(&literal.value)) {
        return v.is_number() && v.get<double>() == *number;
    }
    const auto& items = std::get<std::vector<std::string>>(literal.value);
    std::string text = json_value_text(v);
    return std::find(items.begin(), items.end(), text) != items.end();
}

// -1, 0, 1, or nullopt when the two have no ordering.
std::optional<int> order_against(const json& v, const DemoLiteral& literal) {
    if (const auto* number = std::get_if<double>(&literal.value)) {
        if (!v.is_number()) return std::nullopt;
        double a = v.get<double>();
        if (std::isnan(a) || std::isnan(*number)) return std::nullopt;
        return a < *number ? -1 : (a > *number ? 1 : 0);
    }
    if (const auto* text = std::get_if<std::string>(&literal.value))
        return compare_texts(json_value_text(v), *text);
    return std::nullopt;
}

bool in_range(const json& v, const DemoDateRange& range, DemoOperator op) {
    auto day = v.is_string() ? parse_date_prefix(v.get_ref<const std::string&>()) : std::nullopt;
    if (!day) return false;
    switch (op) {
        case DemoOperator::Eq:
            return *day >= range.first && *day <= range.last;
        case DemoOperator::Ne:
            return *day < range.first || *day > range.last;
        case DemoOperator::Lt:
            return *day < range.first;
        case DemoOperator::Gt:
            return *day > range.last;
        case DemoOperator::Le:
            return *day <= range.last;
        case DemoOperator::Ge:
            return *day >= range.first;
        default:
            return true;  // LIKE and IN against a date literal place no restriction
    }
}

// A record that is not an object, or lacks the member, counts as the empty text.
const json& member_or_empty(const json& record, const std::string& field) {
    static const json empty_text = "";
    if (!record.is_object()) return empty_text;
    auto it = record.find(field);
    return it == record.end() ? empty_text : *it;
}

bool is_null_member(const json& record, const std::string& field) {
    if (!record.is_object()) return true;
    auto it = record.find(field);
    return it == record.end() || it->is_null();
}

// SELECT COUNT() (any letter case, spaces allowed inside) and nothing else.
bool is_count_query(const DemoQuery& query) {
    if (query.select_items.size() != 1 || !query.group_by.empty()) return false;
    std::string item;
    for (char c : query.select_items.front())
        if (c != ' ') item.push_back(c);
    return ascii_iequals(item, "COUNT()");
}

const json* find_demo_object(std::string_view object_name) {
    for (const auto& object : demo_objects()) {
        if (!object.is_object()) continue;
        auto list = object.find("list");
        if (list == object.end() || !list->is_object()) continue;
        auto name = list->find("name");
        if (name != list->end() && name->is_string() && name->get_ref<const std::string&>() == object_name)
            return &object;
    }
    return nullptr;
}

void add_relationship_fields(const std::string& object_name, const std::vector<std::string>& select_items,
                             std::int64_t today, std::vector<RecordJson>& records) {
    auto describe = demo_describe(object_name);
    if (!describe.ok()) return;
    for (const auto& item : select_items) {
        size_t dot = item.find('.');
        if (dot == std::string::npos) continue;
        std::string relationship = item.substr(0, dot);
        std::string field = item.substr(dot + 1);
        const SObjectField* lookup = nullptr;
        for (const auto& f : describe->fields) {
            if (f.relationship_name && *f.relationship_name == relationship) {
                lookup = &f;
                break;
            }
        }
        if (!lookup || lookup->reference_to.empty()) continue;
        const std::string& target = lookup->reference_to.front();
        std::vector<RecordJson> parents = demo_working_records(target, today);
        for (auto& record : records) {
            if (!record.is_object()) continue;
            auto key = record.find(lookup->name);
            if (key == record.end() || !key->is_string()) continue;
            const RecordJson* parent = nullptr;
            for (const auto& candidate : parents) {
                if (!candidate.is_object()) continue;
                auto id = candidate.find("Id");
                if (id != candidate.end() && id->is_string() && *id == *key) {
                    parent = &candidate;
                    break;
                }
            }
            if (!parent) continue;
            auto value_it = parent->find(field);
            json value = value_it == parent->end() ? json(nullptr) : *value_it;
            if (!record.contains(relationship)) record[relationship] = {{"attributes", {{"type", target}}}};
            json& nested = record[relationship];
            if (nested.is_object()) nested[field] = std::move(value);
        }
    }
}

// The member of `record` whose name is `name` in any letter case, exact spelling first.
const json* member_ignoring_case(const json& record, std::string_view name) {
    auto it = record.find(std::string(name));
    if (it != record.end()) return &*it;
    for (auto candidate = record.begin(); candidate != record.end(); ++candidate)
        if (ascii_iequals(candidate.key(), name)) return &*candidate;
    return nullptr;
}

// What a Salesforce answer holds of each record: its "attributes" and what the select list names, each
// field under the describe's spelling (null where the record has no value), each relationship a dotted
// item reaches (null where there is no parent). Items that are no field path add nothing.
void keep_selected_members(const DemoQuery& query, std::vector<RecordJson>& records) {
    auto describe = demo_describe(query.object_name);
    auto spelled = [&](const std::string& name, bool relationship) -> std::string {
        if (!describe.ok()) return name;
        for (const auto& f : describe->fields) {
            if (relationship && f.relationship_name && ascii_iequals(*f.relationship_name, name))
                return *f.relationship_name;
            if (!relationship && ascii_iequals(f.name, name)) return f.name;
        }
        return name;
    };
    std::vector<std::string> names;
    for (const std::string& item : query.select_items) {
        auto path = demo_field_path(demo_item_field(item));
        if (!path) continue;
        if (path->size() > 1 && ascii_iequals(path->front(), query.object_name)) path->erase(path->begin());
        const std::string name = spelled(path->front(), path->size() > 1);
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
    for (auto& record : records) {
        if (!record.is_object()) continue;
        json kept = json::object();
        if (auto attributes = record.find("attributes"); attributes != record.end())
            kept["attributes"] = std::move(*attributes);
        for (const std::string& name : names) {
            const json* value = member_ignoring_case(record, name);
            kept[name] = value ? *value : json(nullptr);
        }
        record = std::move(kept);
    }
}

}  // namespace

Result<std::vector<ResolvedCondition>> resolve_conditions(const std::vector<DemoCondition>& conditions,
                                                          std::int64_t today) {
    std::vector<ResolvedCondition> out;
    out.reserve(conditions.size());
    for (const auto& condition : conditions) {
        ResolvedCondition resolved{condition, std::nullopt};
        if (!condition.literal.date_literal.empty()) {
            QV_TRY_ASSIGN(resolved.range, resolve_date_literal(condition.literal.date_literal, today));
        }
        out.push_back(std::move(resolved));
    }
    return out;
}

bool condition_holds(const nlohmann::json& record, const ResolvedCondition& resolved) {
    const DemoCondition& condition = resolved.condition;
    auto it = record.find(condition.field);
    const bool missing = it == record.end() || it->is_null();
    if (condition.literal.null_literal) {
        // = null and != null test for a value; other comparisons with null hold for nothing.
        if (condition.op == DemoOperator::Eq) return missing;
        if (condition.op == DemoOperator::Ne) return !missing;
        return false;
    }
    if (missing) return false;
    const json& v = *it;
    if (resolved.range) return in_range(v, *resolved.range, condition.op);
    switch (condition.op) {
        case DemoOperator::Eq:
            return eq_holds(v, condition.literal);
        case DemoOperator::Ne:
            return !eq_holds(v, condition.literal);
        case DemoOperator::Lt: {
            auto o = order_against(v, condition.literal);
            return o && *o < 0;
        }
        case DemoOperator::Gt: {
            auto o = order_against(v, condition.literal);
            return o && *o > 0;
        }
        case DemoOperator::Le: {
            auto o = order_against(v, condition.literal);
            return o && *o <= 0;
        }
        case DemoOperator::Ge: {
            auto o = order_against(v, condition.literal);
            return o && *o >= 0;
        }
        case DemoOperator::Like:
            if (const auto* pattern = std::get_if<std::string>(&condition.literal.value))
                return demo_like_matches(json_value_text(v), *pattern);
            return true;
        case DemoOperator::In:
        case DemoOperator::NotIn:
            if (const auto* items = std::get_if<std::vector<std::string>>(&condition.literal.value)) {
                std::string text = json_value_text(v);
                bool found = std::find(items->begin(), items->end(), text) != items->end();
                return condition.op == DemoOperator::In ? found : !found;
            }
            return true;
    }
    return false;
}

int compare_values(const nlohmann::json& va, const nlohmann::json& vb) {
    if (va.is_number() && vb.is_number()) {
        double x = va.get<double>();
        double y = vb.get<double>();
        if (std::isnan(x) || std::isnan(y)) return 0;
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    return compare_texts(json_value_text(va), json_value_text(vb));
}

namespace {

// IN and NOT IN over a sub-select become lists of the values it answers. A sub-select may not hold
// one of its own (Salesforce refuses that too), which bounds the evaluation at one level.
Result<std::vector<DemoCondition>> expand_subselects(const DemoQuery& query, std::int64_t today, int depth);

Result<SoqlResult> run_query(const DemoQuery& query, std::int64_t today, int depth) {
    std::vector<RecordJson> records = demo_working_records(query.object_name, today);
    if (records.empty()) return unknown_object(query.text, query.object_name);
    QV_TRY_STATUS(check_demo_fields(query));
    QV_TRY_ASSIGN(std::vector<DemoCondition> expanded, expand_subselects(query, today, depth));
    QV_TRY_ASSIGN(std::vector<ResolvedCondition> conditions, resolve_conditions(expanded, today));

    std::vector<RecordJson> kept;
    for (auto& record : records) {
        bool keep = conditions.empty() ||
                    (record.is_object() &&
                     std::all_of(conditions.begin(), conditions.end(),
                                 [&](const ResolvedCondition& c) { return condition_holds(record, c); }));
        if (keep) kept.push_back(std::move(record));
    }
    if (is_aggregate_query(query)) return aggregate_demo_records(query, kept, today);

    SoqlResult result;
    result.total_size = kept.size();
    if (is_count_query(query)) {
        // As Salesforce answers COUNT(): the number in the total size, counted up to any LIMIT, no records.
        if (query.limit && *query.limit < result.total_size) result.total_size = *query.limit;
        return result;
    }
    if (query.order_by && kept.size() >= 2) {
        const std::string& field = *query.order_by;
        const bool descending = query.descending;
        const std::optional<bool> nulls_last = query.nulls_last;
        std::stable_sort(kept.begin(), kept.end(), [&](const RecordJson& a, const RecordJson& b) {
            if (nulls_last) {
                bool na = is_null_member(a, field), nb = is_null_member(b, field);
                if (na || nb) {
                    if (na && nb) return false;
                    return *nulls_last ? nb : na;
                }
            }
            int c = compare_values(member_or_empty(a, field), member_or_empty(b, field));
            return descending ? c > 0 : c < 0;
        });
    }
    if (query.limit && *query.limit <= kept.size()) kept.resize(static_cast<size_t>(*query.limit));
    bool has_dot = std::any_of(query.select_items.begin(), query.select_items.end(),
                               [](const std::string& item) { return item.find('.') != std::string::npos; });
    if (has_dot) add_relationship_fields(query.object_name, query.select_items, today, kept);
    QV_TRY_ASSIGN(std::vector<ChildColumn> children, child_columns(query, kept, today, depth));
    keep_selected_members(query, kept);
    for (ChildColumn& column : children)
        for (std::size_t i = 0; i < kept.size() && i < column.values.size(); ++i)
            if (kept[i].is_object()) kept[i][column.relationship] = std::move(column.values[i]);
    result.records = std::move(kept);
    return result;
}

Result<std::vector<DemoCondition>> expand_subselects(const DemoQuery& query, std::int64_t today, int depth) {
    std::vector<DemoCondition> out = query.conditions;
    for (auto& condition : out) {
        if (condition.literal.subselect.empty()) continue;
        if (condition.literal.subselect.front() == '(') return malformed_query(query.text, "'<EOF>'");
        if (depth > 0)
            return soql_refusal("MALFORMED_QUERY", "Nesting of semi join sub-selects is not supported");
        QV_TRY_ASSIGN(DemoQuery inner, parse_demo_query(condition.literal.subselect));
        inner.text = query.text;  // a refusal points into the whole query, as Salesforce's does
        if (inner.select_items.size() != 1 || inner.select_items[0].find_first_of(".( ") != std::string::npos)
            return soql_refusal("MALFORMED_QUERY", "A semi join sub-select can select only one field");
        QV_TRY_ASSIGN(SoqlResult answer, run_query(inner, today, depth + 1));
        std::vector<std::string> values;
        for (const auto& record : answer.records) {
            if (!is_null_member(record, inner.select_items[0]))
                values.push_back(json_value_text(record[inner.select_items[0]]));
        }
        condition.literal = DemoLiteral{std::move(values)};
    }
    return out;
}

}  // namespace

Result<SoqlResult> run_demo_query(const DemoQuery& query, std::int64_t today, int depth) {
    return run_query(query, today, depth);
}

const std::vector<nlohmann::json>& demo_objects() {
    // A function-local static: one caller parses, concurrent first callers wait, later ones just read.
    static const std::vector<json> objects = [] {
        const char* begin = reinterpret_cast<const char*>(embedded::demo_data_json);
        json document = json::parse(begin, begin + embedded::demo_data_json_size, nullptr, false);
        if (document.is_discarded()) throw std::logic_error("demo_data.json is valid JSON");
        auto list = document.is_object() ? document.find("objects") : document.end();
        if (list == document.end() || !list->is_array())
            throw std::logic_error("demo_data.json has an objects array");
        return list->get<std::vector<json>>();
    }();
    return objects;
}

std::vector<RecordJson> demo_records(std::string_view object_name) {
    const json* object = find_demo_object(object_name);
    if (!object) return {};
    auto records = object->find("records");
    if (records == object->end() || !records->is_array()) return {};
    const std::int64_t today = day_of_unix_seconds(now_unix_seconds());
    std::vector<RecordJson> out;
    out.reserve(records->size());
    for (const auto& record : *records) {
        RecordJson copy = record;
        if (copy.is_object()) {
            for (auto& [name, value] : copy.items())
                value = resolve_relative_value(value, today);
        }
        out.push_back(std::move(copy));
    }
    return out;
}

std::vector<RecordJson> demo_working_records(std::string_view object_name, std::int64_t today,
                                             std::vector<std::string>* added_names) {
    const json* object = find_demo_object(object_name);
    if (!object) return {};
    auto records = object->find("records");
    if (records == object->end() || !records->is_array()) return {};
    auto added = object->find("added");
    const bool has_added = added != object->end() && added->is_object();
    std::set<std::string> names;
    std::vector<RecordJson> out;
    out.reserve(records->size());
    for (const auto& record : *records) {
        RecordJson copy = record;
        if (copy.is_object()) {
            for (auto& [name, value] : copy.items())
                value = resolve_relative_value(value, today);
            auto id = copy.find("Id");
            if (has_added && id != copy.end() && id->is_string()) {
                auto extra = added->find(id->get<std::string>());
                if (extra != added->end() && extra->is_object()) {
                    for (const auto& [name, value] : extra->items()) {
                        if (copy.contains(name)) continue;  // a stored member always wins
                        copy[name] = resolve_relative_value(value, today);
                        names.insert(name);
                    }
                }
            }
        }
        out.push_back(std::move(copy));
    }
    if (added_names) added_names->assign(names.begin(), names.end());
    return out;
}

std::string json_value_text(const nlohmann::json& value) {
    switch (value.type()) {
        case json::value_t::boolean:
            return value.get<bool>() ? "true" : "false";
        case json::value_t::number_integer:
            return std::to_string(value.get<std::int64_t>());
        case json::value_t::number_unsigned:
            return std::to_string(value.get<std::uint64_t>());
        case json::value_t::number_float: {
            char buffer[64];
            auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value.get<double>());
            if (ec != std::errc()) return {};
            return std::string(buffer, end);
        }
        case json::value_t::string:
            return value.get<std::string>();
        default:
            return {};
    }
}

bool demo_like_matches(std::string_view value_text, std::string_view pattern_text) {
    const std::string value = ascii_lowered(value_text);
    const std::string pattern = ascii_lowered(pattern_text);
    if (pattern.find('%') == std::string::npos) return value == pattern;
    std::vector<std::string_view> pieces;
    size_t start = 0;
    for (;;) {
        size_t at = pattern.find('%', start);
        pieces.push_back(std::string_view(pattern).substr(
            start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) break;
        start = at + 1;
    }
    size_t p = 0;
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (pieces[i].empty()) continue;
        size_t found = value.find(pieces[i], p);
        if (found == std::string::npos) return false;
        if (i == 0 && found != 0) return false;
        p = found + pieces[i].size();
    }
    const std::string_view last = pieces.back();
    if (!last.empty()) {
        if (value.size() < last.size() || value.compare(value.size() - last.size(), last.size(), last) != 0)
            return false;
    }
    return true;
}

Result<SoqlResult> run_demo_soql(std::string_view soql, std::int64_t now_unix_seconds) {
    QV_TRY_ASSIGN(DemoQuery query, parse_demo_query(soql));
    return run_query(query, day_of_unix_seconds(now_unix_seconds), 0);
}

Result<SoqlResult> run_demo_soql(std::string_view soql) {
    return run_demo_soql(soql, now_unix_seconds());
}

Result<DescribeResponse> demo_describe(std::string_view object_name) {
    const json* object = find_demo_object(object_name);
    if (!object) return no_object(object_name);
    auto describe = object->find("describe");
    std::string body = describe == object->end() ? std::string("null") : describe->dump();
    auto parsed = parse_describe_response(body);
    if (!parsed.ok())
        return make_app_error_owned(codes::kApi, "demo describe parse: " + parsed.error().message);
    return std::move(parsed).value();
}

std::vector<SObjectListItem> demo_object_list() {
    std::vector<SObjectListItem> out;
    for (const auto& object : demo_objects()) {
        if (!object.is_object()) continue;
        auto list = object.find("list");
        if (list == object.end() || !list->is_object()) continue;
        auto name = list->find("name");
        auto label = list->find("label");
        auto queryable = list->find("queryable");
        if (name == list->end() || !name->is_string() || label == list->end() || !label->is_string() ||
            queryable == list->end() || !queryable->is_boolean())
            continue;
        out.push_back(
            SObjectListItem{name->get<std::string>(), label->get<std::string>(), queryable->get<bool>(), {}});
    }
    return out;
}

}  // namespace quorvel::demo
