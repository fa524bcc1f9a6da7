// The name check and field choice of the object-level audits.
#include "admin/admin_fields.h"

#include "core/json_read.h"
#include "salesforce/rest_api.h"

namespace quorvel {

Status require_api_name(const std::string& name, std::string_view what) {
    if (is_api_name(name)) return ok_status();
    return make_app_error_owned(codes::kValidation, "Invalid " + std::string(what) + " name: " + name);
}

std::vector<const SObjectField*> plain_value_fields(const DescribeResponse& describe) {
    std::vector<const SObjectField*> out;
    for (const SObjectField& field : describe.fields) {
        const std::string& type = field.field_type;
        if (type == "base64" || type == "address" || type == "location" || type == "complexvalue") continue;
        if (!is_api_name(field.name)) continue;
        out.push_back(&field);
    }
    return out;
}

std::vector<FieldNameList> field_name_lists(const std::vector<const SObjectField*>& fields, size_t room) {
    std::vector<FieldNameList> lists;
    for (size_t i = 0; i < fields.size(); ++i) {
        const std::string& name = fields[i]->name;
        if (!lists.empty() && lists.back().names.size() + 2 + name.size() <= room) {
            lists.back().names += ", " + name;
            ++lists.back().count;
            continue;
        }
        lists.push_back({name, i, 1});
    }
    return lists;
}

std::optional<std::string> PercentCodec::read(const json_record::Json& value, double& target) {
    if (auto failure = json_read::check_f64(value)) return failure;
    target = value.get<double>();
    return std::nullopt;
}

}  // namespace quorvel
