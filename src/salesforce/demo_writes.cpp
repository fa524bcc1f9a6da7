// The demo org's composite writes: what Salesforce would refuse of a record is refused in its words,
// the rest succeeds, and nothing is stored.
#include "salesforce/demo.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::demo {

namespace {

bool offers(const SObjectField& field, std::string_view value) {
    return std::any_of(field.picklist_values.begin(), field.picklist_values.end(),
                       [&](const PicklistValue& entry) { return entry.active && entry.value == value; });
}

// The first value of a restricted picklist's text that the picklist does not offer; each piece of a
// multi-select one counts on its own.
std::optional<std::string> refused_picklist_value(const SObjectField& field, const std::string& text) {
    if (field.field_type != "multipicklist") {
        if (offers(field, text)) return std::nullopt;
        return text;
    }
    std::string_view rest = text;
    while (true) {
        const size_t cut = rest.find(';');
        const std::string_view piece = rest.substr(0, cut);
        if (!offers(field, piece)) return std::string(piece);
        if (cut == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(cut + 1);
    }
}

bool required_on_write(const SObjectField& field) {
    return field.createable && !field.nillable && !field.defaulted_on_create && field.field_type != "boolean";
}

// What Salesforce would refuse of one record, in the errors of its composite reply: a value a restricted
// picklist does not offer, a required field left out of a new record or cleared on an existing one.
std::vector<CompositeErrorDetail> record_refusals(const DescribeResponse& describe, const RecordJson& record,
                                                  bool update) {
    std::vector<CompositeErrorDetail> errors;
    if (!record.is_object()) return errors;
    std::vector<std::string> missing;
    for (const SObjectField& field : describe.fields) {
        auto value = record.find(field.name);
        const bool absent = value == record.end();
        if (required_on_write(field) && ((!update && (absent || value->is_null())) ||
                                         (update && !absent && (value->is_null() || *value == ""))))
            missing.push_back(field.name);
        if (absent || !value->is_string() || !field.restricted_picklist ||
            (field.field_type != "picklist" && field.field_type != "multipicklist"))
            continue;
        if (auto refused = refused_picklist_value(field, value->get<std::string>()))
            errors.push_back({"INVALID_OR_NULL_FOR_RESTRICTED_PICKLIST",
                              field.label + ": bad value for restricted picklist field: " + *refused,
                              {field.name}});
    }
    if (!missing.empty()) {
        std::string list;
        for (const std::string& name : missing)
            list += (list.empty() ? "" : ", ") + name;
        errors.push_back({"REQUIRED_FIELD_MISSING", "Required fields are missing: [" + list + "]", missing});
    }
    return errors;
}

}  // namespace

std::vector<CompositeRecordResult> demo_composite_results(std::string_view object_name,
                                                          const std::vector<RecordJson>& records,
                                                          bool update) {
    auto describe = demo_describe(object_name);
    std::vector<CompositeRecordResult> out;
    out.reserve(records.size());
    for (size_t n = 1; n <= records.size(); ++n) {
        CompositeRecordResult result;
        const RecordJson& record = records[n - 1];
        if (describe.ok()) result.errors = record_refusals(*describe, record, update);
        result.success = result.errors.empty();
        if (!result.success) {
            out.push_back(std::move(result));
            continue;
        }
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
