// One query per chunk: the chunk's ids and the fields it sends, compared by the fields' types as the
// review compared them.
#include "sync/write_recheck.h"

#include "salesforce/rest_api.h"
#include "sync/field_rules.h"
#include "sync/record_id.h"

#include <map>
#include <set>
#include <unordered_map>

namespace quorvel {

namespace {

std::string shown(const nlohmann::json& value) {
    if (value.is_null()) return "empty";
    if (value.is_string()) return "\"" + value.get<std::string>() + "\"";
    return value.dump();
}

}  // namespace

Result<std::vector<std::optional<std::string>>> changed_since_review(
    const SoqlAsker& soql, const Describer& describe, const std::string& object_name,
    const std::vector<ReviewedUpdate>& updates) {
    std::vector<std::optional<std::string>> held(updates.size());
    std::set<std::string> fields;
    std::string ids;
    for (const ReviewedUpdate& update : updates) {
        // What goes into the query text is checked again: the review came back from the page.
        if (!is_record_id_text(update.id)) continue;
        for (const auto& [field, value] : update.reviewed.items())
            if (is_api_name(field) && field != "Id") fields.insert(field);
        ids += (ids.empty() ? "'" : ",'") + update.id + "'";
    }
    if (fields.empty() || ids.empty()) return held;
    QV_TRY_ASSIGN(DescribeResponse described, describe(object_name));
    std::unordered_map<std::string, std::string> types;
    for (const SObjectField& field : described.fields)
        types.emplace(field.name, field.field_type);
    std::string select = "SELECT Id";
    for (const std::string& field : fields)
        select += ", " + field;
    QV_TRY_ASSIGN(SoqlResult found, soql(select + " FROM " + object_name + " WHERE Id IN (" + ids + ")"));
    std::map<std::string, const RecordJson*> by_id;
    for (const RecordJson& record : found.records)
        if (record.contains("Id") && record["Id"].is_string())
            by_id.emplace(to_case_safe_id(record["Id"].get<std::string>()), &record);

    for (std::size_t i = 0; i < updates.size(); ++i) {
        auto it = by_id.find(to_case_safe_id(updates[i].id));
        if (it == by_id.end()) continue;
        const RecordJson& now = *it->second;
        for (const auto& [field, seen] : updates[i].reviewed.items()) {
            auto type = types.find(field);
            if (type == types.end() || !now.contains(field)) continue;
            const nlohmann::json value = normalize_field_value(now[field], type->second);
            if (values_equal(value, normalize_field_value(seen, type->second))) continue;
            held[i] = "changed in Salesforce since you reviewed it (" + field + " is now " + shown(value) +
                      "): not sent, so that change is not overwritten; compare the file again";
            break;
        }
    }
    return held;
}

}  // namespace quorvel
