// The demo org and its SOQL evaluator.
#include "salesforce/demo.h"

#include "core/utf8.h"
#include "core/white_space.h"
#include "salesforce/records_json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace quorvel::embedded {
extern const unsigned char demo_data_json[];
extern const std::size_t demo_data_json_size;
}  // namespace quorvel::embedded

namespace quorvel::demo {

namespace {

using nlohmann::json;

AppError no_object(std::string_view name) {
    return make_app_error_owned(codes::kApi, "demo has no object '" + std::string(name) + "'");
}

// Every White_Space character becomes one plain space. The text is made valid UTF-8 first, so that
// names taken from it can always be written back as JSON.
std::string normalise_white_space(std::string_view soql) {
    std::string valid = utf8_lossy(soql);
    std::string out;
    out.reserve(valid.size());
    size_t pos = 0;
    while (pos < valid.size()) {
        size_t start = pos;
        char32_t cp = utf8_next(valid, pos);
        if (is_unicode_white_space(cp)) {
            out.push_back(' ');
        } else {
            out.append(valid, start, pos - start);
        }
    }
    return out;
}

// Keyword searches run in this copy. Only ASCII letters change, so every position found in it holds
// in the original text too.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// The normalised text holds only plain spaces as white space.
std::string_view trim_spaces(std::string_view text) {
    size_t begin = text.find_first_not_of(' ');
    if (begin == std::string_view::npos) return {};
    size_t end = text.find_last_not_of(' ');
    return text.substr(begin, end - begin + 1);
}

std::string_view first_word(std::string_view text) {
    text = trim_spaces(text);
    size_t end = text.find(' ');
    return end == std::string_view::npos ? text : text.substr(0, end);
}

std::optional<std::uint64_t> parse_count(std::string_view word) {
    if (!word.empty() && word.front() == '+') word.remove_prefix(1);
    if (word.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : word) {
        if (c < '0' || c > '9') return std::nullopt;
        std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

// A 64-bit floating-point number in the usual decimal grammar: optional sign, digits with an optional
// fraction (either side of the point may be empty, not both) and exponent, or inf, infinity, nan.
std::optional<double> parse_number(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    if (iequals_ascii(text, "inf") || iequals_ascii(text, "infinity")) {
        return negative ? -HUGE_VAL : HUGE_VAL;
    }
    if (iequals_ascii(text, "nan")) return std::nan("");
    size_t i = 0;
    auto digits = [&] {
        size_t start = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9')
            ++i;
        return i - start;
    };
    size_t int_digits = digits();
    size_t frac_digits = 0;
    if (i < text.size() && text[i] == '.') {
        ++i;
        frac_digits = digits();
    }
    if (int_digits + frac_digits == 0) return std::nullopt;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        if (digits() == 0) return std::nullopt;
    }
    if (i != text.size()) return std::nullopt;
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc::result_out_of_range) {
        // Too large gives infinity and too small zero, as a correctly rounded reader would.
        bool tiny = false;
        size_t e = text.find_first_of("eE");
        if (e != std::string_view::npos) tiny = text.find('-', e) != std::string_view::npos;
        value = tiny ? 0.0 : HUGE_VAL;
    } else if (ec != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

std::string unquote(std::string_view text) {
    if (text.size() >= 2 && text.front() == '\'' && text.back() == '\'')
        text = text.substr(1, text.size() - 2);
    return std::string(text);
}

DemoLiteral parse_literal(std::string_view text) {
    if (text.size() >= 2 && text.front() == '(' && text.back() == ')') {
        std::vector<std::string> items;
        std::string_view inner = text.substr(1, text.size() - 2);
        size_t start = 0;
        for (;;) {
            size_t comma = inner.find(',', start);
            std::string_view item =
                inner.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
            items.push_back(unquote(trim_spaces(item)));
            if (comma == std::string_view::npos) break;
            start = comma + 1;
        }
        return {std::move(items)};
    }
    if (text.empty()) return {std::string()};
    if (text.front() == '\'') return {unquote(text)};
    if (auto number = parse_number(text)) return {*number};
    return {std::string(text)};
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

bool condition_holds(const json& record, const DemoCondition& condition) {
    auto it = record.find(condition.field);
    if (it == record.end() || it->is_null()) return false;
    const json& v = *it;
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
            if (const auto* items = std::get_if<std::vector<std::string>>(&condition.literal.value)) {
                std::string text = json_value_text(v);
                return std::find(items->begin(), items->end(), text) != items->end();
            }
            return true;
    }
    return false;
}

bool record_matches(const json& record, const std::vector<DemoCondition>& conditions) {
    if (conditions.empty()) return true;
    if (!record.is_object()) return false;
    for (const auto& condition : conditions) {
        if (!condition_holds(record, condition)) return false;
    }
    return true;
}

const json& member_or_empty(const json& record, const std::string& field) {
    static const json empty_text = "";
    if (!record.is_object()) return empty_text;
    auto it = record.find(field);
    return it == record.end() ? empty_text : *it;
}

int compare_for_order(const json& a, const json& b, const std::string& field) {
    const json& va = member_or_empty(a, field);
    const json& vb = member_or_empty(b, field);
    if (va.is_number() && vb.is_number()) {
        double x = va.get<double>();
        double y = vb.get<double>();
        if (std::isnan(x) || std::isnan(y)) return 0;
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    return compare_texts(json_value_text(va), json_value_text(vb));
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
                             std::vector<RecordJson>& records) {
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
        std::vector<RecordJson> parents = demo_records(target);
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

}  // namespace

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
    return records->get<std::vector<RecordJson>>();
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

std::optional<DemoCondition> parse_demo_condition(std::string_view piece) {
    std::string lower = ascii_lower(piece);
    struct Candidate {
        const char* token;
        DemoOperator op;
        bool in_lower;
    };
    static constexpr Candidate kOrder[] = {
        {"!=", DemoOperator::Ne, false},  {">=", DemoOperator::Ge, false},
        {"<=", DemoOperator::Le, false},  {" like ", DemoOperator::Like, true},
        {" in ", DemoOperator::In, true}, {"=", DemoOperator::Eq, false},
        {">", DemoOperator::Gt, false},   {"<", DemoOperator::Lt, false},
    };
    for (const auto& candidate : kOrder) {
        std::string_view haystack = candidate.in_lower ? std::string_view(lower) : piece;
        size_t at = haystack.find(candidate.token);
        if (at == std::string_view::npos) continue;
        std::string_view field = trim_spaces(piece.substr(0, at));
        if (field.empty()) return std::nullopt;
        std::string_view literal =
            trim_spaces(piece.substr(at + std::char_traits<char>::length(candidate.token)));
        return DemoCondition{std::string(field), candidate.op, parse_literal(literal)};
    }
    return std::nullopt;
}

Result<DemoQuery> parse_demo_query(std::string_view soql) {
    const std::string text = normalise_white_space(soql);
    const std::string lower = ascii_lower(text);
    size_t from = lower.find(" from ");
    if (from == std::string::npos) return make_app_error(codes::kApi, "demo SOQL: missing FROM");

    DemoQuery query;
    std::string_view select = trim_spaces(std::string_view(text).substr(0, from));
    select = select.size() < 6 ? std::string_view() : trim_spaces(select.substr(6));
    size_t start = 0;
    while (start <= select.size() && !select.empty()) {
        size_t comma = select.find(',', start);
        std::string_view item = trim_spaces(
            select.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (!item.empty()) query.select_items.emplace_back(item);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }

    const std::string_view rest = trim_spaces(std::string_view(text).substr(from + 6));
    const std::string rest_lower = ascii_lower(rest);
    query.object_name = std::string(first_word(rest));

    constexpr std::string_view kWhere = " where ", kOrder = " order by ", kLimit = " limit ";
    const size_t where_at = rest_lower.find(kWhere);
    const size_t order_at = rest_lower.find(kOrder);
    const size_t limit_at = rest_lower.find(kLimit);

    if (where_at != std::string::npos) {
        size_t begin = where_at + kWhere.size();
        size_t end = rest.size();
        // Only a clause that starts after the WHERE keyword ends the WHERE text.
        if (order_at != std::string::npos && order_at >= begin) end = std::min(end, order_at);
        if (limit_at != std::string::npos && limit_at >= begin) end = std::min(end, limit_at);
        std::string_view where = rest.substr(begin, end - begin);
        std::string where_lower = ascii_lower(where);
        size_t piece_start = 0;
        for (;;) {
            size_t and_at = where_lower.find(" and ", piece_start);
            std::string_view piece = where.substr(
                piece_start, and_at == std::string::npos ? std::string_view::npos : and_at - piece_start);
            if (auto condition = parse_demo_condition(trim_spaces(piece)))
                query.conditions.push_back(*condition);
            if (and_at == std::string::npos) break;
            piece_start = and_at + 5;
        }
    }

    if (order_at != std::string::npos) {
        size_t begin = order_at + kOrder.size();
        size_t end = (limit_at != std::string::npos && limit_at >= begin) ? limit_at : rest.size();
        std::string_view order = trim_spaces(rest.substr(begin, end - begin));
        if (!order.empty()) {
            std::string_view field = first_word(order);
            query.order_by = std::string(field);
            std::string_view after = trim_spaces(order.substr(field.size()));
            query.descending = iequals_ascii(first_word(after), "desc");
        }
    }

    if (limit_at != std::string::npos)
        query.limit = parse_count(first_word(rest.substr(limit_at + kLimit.size())));
    return query;
}

bool demo_like_matches(std::string_view value_text, std::string_view pattern_text) {
    const std::string value = ascii_lower(value_text);
    const std::string pattern = ascii_lower(pattern_text);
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

Result<SoqlResult> run_demo_soql(std::string_view soql) {
    QV_TRY_ASSIGN(DemoQuery query, parse_demo_query(soql));
    std::vector<RecordJson> records = demo_records(query.object_name);
    if (records.empty()) return no_object(query.object_name);

    std::vector<RecordJson> kept;
    for (auto& record : records) {
        if (record_matches(record, query.conditions)) kept.push_back(std::move(record));
    }
    SoqlResult result;
    result.total_size = kept.size();
    if (query.order_by && kept.size() >= 2) {
        const std::string& field = *query.order_by;
        const bool descending = query.descending;
        std::stable_sort(kept.begin(), kept.end(), [&](const RecordJson& a, const RecordJson& b) {
            int c = compare_for_order(a, b, field);
            return descending ? c > 0 : c < 0;
        });
    }
    if (query.limit && *query.limit <= kept.size()) kept.resize(static_cast<size_t>(*query.limit));
    bool has_dot = std::any_of(query.select_items.begin(), query.select_items.end(),
                               [](const std::string& item) { return item.find('.') != std::string::npos; });
    if (has_dot) add_relationship_fields(query.object_name, query.select_items, kept);
    result.records = std::move(kept);
    return result;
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
            SObjectListItem{name->get<std::string>(), label->get<std::string>(), queryable->get<bool>()});
    }
    return out;
}

std::vector<CompositeRecordResult> demo_composite_results(const std::vector<RecordJson>& records,
                                                          bool update) {
    std::vector<CompositeRecordResult> out;
    out.reserve(records.size());
    for (size_t n = 1; n <= records.size(); ++n) {
        CompositeRecordResult result;
        result.success = true;
        const RecordJson& record = records[n - 1];
        if (update) {
            if (record.is_object()) {
                auto id = record.find("Id");
                if (id != record.end() && id->is_string()) result.id = id->get<std::string>();
            }
        } else {
            char id[32];
            std::snprintf(id, sizeof id, "001DEMONEW%06zu", n);
            result.id = id;
        }
        out.push_back(std::move(result));
    }
    return out;
}

}  // namespace quorvel::demo
