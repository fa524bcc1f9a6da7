// The picklist-hygiene audit over a describe and one grouped query per field, its JSON tables and its
// narration.
#include "admin/picklist_hygiene.h"

#include "admin/audit_json.h"
#include "admin/org_refusal.h"
#include "salesforce/rest_api.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_set>

namespace quorvel {

namespace jr = json_record;

Result<PicklistHygieneResult> analyse_picklist_hygiene(const AdminOrg& org, const std::string& object_name) {
    if (!is_api_name(object_name))
        return make_app_error_owned(codes::kValidation, "\"" + object_name +
                                                            "\" is not an object API name (letters, digits "
                                                            "and underscores only).");
    QV_TRY_ASSIGN(DescribeResponse describe, org.describe_sobject(object_name));
    PicklistHygieneResult result;
    result.object_name = object_name;
    for (const SObjectField& field : describe.fields) {
        if (field.field_type != "picklist") continue;
        ++result.fields_checked;
        // The describe's name goes into the query text, so it must be a plain API name too.
        if (!is_api_name(field.name)) continue;
        std::unordered_set<std::string> active;
        for (const PicklistValue& option : field.picklist_values)
            if (option.active) active.insert(option.value);

        auto grouped = org.run_soql("SELECT " + field.name + ", COUNT(Id) cnt FROM " + object_name +
                                    " WHERE " + field.name + " != null GROUP BY " + field.name);
        if (!grouped.ok()) {
            if (!is_query_refusal(grouped.error())) return std::move(grouped).error();
            continue;
        }
        std::map<std::string, std::uint64_t> counts;
        for (const RecordJson& row : grouped->records) {
            if (!row.is_object()) continue;
            auto value = row_text(row, field.name.c_str());
            if (!value) continue;
            counts[*value] = row_count(row, "cnt");
        }

        PicklistFieldHygiene hygiene{field.name, field.label, field.restricted_picklist, {}, {}};
        for (const auto& [value, count] : counts)
            if (!active.count(value)) hygiene.invalid_values.push_back({value, count});
        std::stable_sort(
            hygiene.invalid_values.begin(), hygiene.invalid_values.end(),
            [](const PicklistValueCount& a, const PicklistValueCount& b) { return a.count > b.count; });
        const std::set<std::string> sorted_active(active.begin(), active.end());
        for (const std::string& value : sorted_active)
            if (!counts.count(value)) hygiene.unused_values.push_back(value);
        if (hygiene.invalid_values.empty() && hygiene.unused_values.empty()) continue;
        result.fields.push_back(std::move(hygiene));
    }
    std::stable_sort(result.fields.begin(), result.fields.end(),
                     [](const PicklistFieldHygiene& a, const PicklistFieldHygiene& b) {
                         return a.invalid_values.size() > b.invalid_values.size();
                     });
    return result;
}

// ---- JSON ------------------------------------------------------------------------------------------

namespace {

const jr::Shape<PicklistValueCount>& value_count_shape() {
    static const jr::Shape<PicklistValueCount> shape{"PicklistValueCount",
                                                     {
                                                         jr::member("value", &PicklistValueCount::value),
                                                         jr::member("count", &PicklistValueCount::count),
                                                     },
                                                     jr::Forms::ObjectOnly};
    return shape;
}

const jr::Shape<PicklistFieldHygiene>& field_shape() {
    static const jr::Shape<PicklistFieldHygiene> shape{
        "PicklistFieldHygiene",
        {
            jr::member("field_name", &PicklistFieldHygiene::field_name),
            jr::member("field_label", &PicklistFieldHygiene::field_label),
            jr::member("restricted", &PicklistFieldHygiene::restricted),
            jr::member<jr::ListCodec<jr::RecordCodec<PicklistValueCount, value_count_shape>>>(
                "invalid_values", &PicklistFieldHygiene::invalid_values),
            jr::member("unused_values", &PicklistFieldHygiene::unused_values),
        },
        jr::Forms::ObjectOnly};
    return shape;
}

}  // namespace

const jr::Shape<PicklistHygieneResult>& picklist_hygiene_shape() {
    static const jr::Shape<PicklistHygieneResult> shape{
        "PicklistHygieneResult",
        {
            jr::member("object_name", &PicklistHygieneResult::object_name),
            jr::member("fields_checked", &PicklistHygieneResult::fields_checked),
            jr::member<jr::ListCodec<jr::RecordCodec<PicklistFieldHygiene, field_shape>>>(
                "fields", &PicklistHygieneResult::fields),
        },
        jr::Forms::ObjectOnly};
    return shape;
}

jr::Json picklist_hygiene_to_json(const PicklistHygieneResult& result) {
    return jr::write_record(result, picklist_hygiene_shape());
}

// ---- Narration -------------------------------------------------------------------------------------

namespace {

constexpr const char* kPicklistPrompt =
    "You are advising a Salesforce ADMINISTRATOR on PICKLIST HYGIENE for the {} object. \"Invalid\" values "
    "are in the data but are not active picklist options (bad data); \"unused\" options are active but "
    "nobody picks them (clutter).\n"
    "\n"
    "Findings:\n"
    "{}\n"
    "Give a short, prioritised recommendation (2 to 4 sentences): what to fix first and why, grounded ONLY "
    "in the findings above. Lead with the invalid values (they're the data-integrity problem). Be direct and "
    "practical, with no preamble.\n"
    "\n"
    "Recommendation:";

}  // namespace

Narration picklist_hygiene_narration(const PicklistHygieneResult& result) {
    Narration narration;
    narration.fallback =
        "Start by cleaning up the invalid values, then retire the picklist options nobody uses.";
    if (result.fields.empty()) {
        narration.short_cut = fill_prompt(
            "The {} picklist fields on {} look clean: no invalid values in the data and no dead options.",
            {std::to_string(result.fields_checked), result.object_name});
        return narration;
    }
    std::vector<PicklistFieldHygiene> shown(
        result.fields.begin(), result.fields.begin() + std::min<size_t>(result.fields.size(), 10));
    narration.prompt = [object = result.object_name, shown = std::move(shown)] {
        std::string findings;
        for (const PicklistFieldHygiene& field : shown) {
            if (!field.invalid_values.empty()) {
                std::string examples;
                for (size_t i = 0; i < field.invalid_values.size() && i < 4; ++i) {
                    if (i > 0) examples += ", ";
                    examples += "\"" + field.invalid_values[i].value + "\" (" +
                                std::to_string(field.invalid_values[i].count) + ")";
                }
                findings +=
                    fill_prompt("- {}: {} invalid value(s) in the data, e.g. {}\n",
                                {field.field_label, std::to_string(field.invalid_values.size()), examples});
            }
            if (!field.unused_values.empty())
                findings += fill_prompt("- {}: {} active option(s) nobody uses\n",
                                        {field.field_label, std::to_string(field.unused_values.size())});
        }
        return fill_prompt(kPicklistPrompt, {object, findings});
    };
    return narration;
}

}  // namespace quorvel
