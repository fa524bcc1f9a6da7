// Parent-to-child subqueries of the demo org: "SELECT Name, (SELECT LastName FROM Contacts) FROM Account"
// nests each account's contacts under "Contacts", as an org answers it.
#include "core/ascii_case.h"
#include "salesforce/demo_checks.h"
#include "salesforce/demo_eval.h"
#include "salesforce/demo_text.h"

namespace quorvel::demo {

namespace {

using nlohmann::json;

// The text inside the parentheses of a child subquery item.
std::string_view subquery_text(std::string_view item) {
    return trim_spaces(item.substr(1, item.size() - 2));
}

}  // namespace

bool is_child_subquery(std::string_view item) {
    if (item.size() < 2 || item.front() != '(' || item.back() != ')') return false;
    const std::string_view inner = subquery_text(item);
    return inner.size() > 7 && ascii_iequals(inner.substr(0, 7), "select ");
}

Result<std::vector<ChildColumn>> child_columns(const DemoQuery& query, const std::vector<RecordJson>& records,
                                               std::int64_t today, int depth) {
    std::vector<ChildColumn> columns;
    for (const std::string& item : query.select_items) {
        if (!is_child_subquery(item)) continue;
        if (depth > 0) return not_in_sample_org("a subquery inside a subquery");
        QV_TRY_ASSIGN(DemoQuery inner, parse_demo_query(subquery_text(item)));
        inner.text = query.text;  // a refusal points into the whole query, as Salesforce's does
        auto describe = demo_describe(query.object_name);
        const ChildRelationship* relationship = nullptr;
        if (describe.ok())
            for (const auto& candidate : describe->child_relationships)
                if (candidate.relationship_name &&
                    ascii_iequals(*candidate.relationship_name, inner.object_name))
                    relationship = &candidate;
        if (!relationship) return unknown_child_relationship(query.text, inner.object_name);

        const std::string relationship_name = *relationship->relationship_name;
        inner.object_name = relationship->child_sobject;
        inner.conditions.push_back(DemoCondition{relationship->field, DemoOperator::Eq, DemoLiteral{}});
        ChildColumn column{relationship_name, {}};
        column.values.reserve(records.size());
        for (const RecordJson& record : records) {
            const auto id = record.is_object() ? record.find("Id") : record.end();
            if (!record.is_object() || id == record.end() || !id->is_string()) {
                column.values.emplace_back(nullptr);
                continue;
            }
            inner.conditions.back().literal = DemoLiteral{id->get<std::string>()};
            QV_TRY_ASSIGN(SoqlResult children, run_demo_query(inner, today, depth + 1));
            if (children.records.empty()) {
                column.values.emplace_back(nullptr);
                continue;
            }
            json nested = json::object();
            nested["done"] = true;
            nested["totalSize"] = children.records.size();
            nested["records"] = std::move(children.records);
            column.values.push_back(std::move(nested));
        }
        columns.push_back(std::move(column));
    }
    return columns;
}

}  // namespace quorvel::demo
