// Readers and writers of the Salesforce reply records.
#include "salesforce/records_json.h"

#include <limits>
#include <stdexcept>

namespace quorvel {

namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Raised inside this file only; every entry point turns it into an AppError.
struct Mismatch {
    std::string text;
};

std::string describe(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
        case Json::value_t::number_unsigned:
        case Json::value_t::number_integer:
            return "integer `" + value.dump() + "`";
        case Json::value_t::number_float:
            return "floating point `" + value.dump() + "`";
        case Json::value_t::string:
            return "string " + value.dump();
        case Json::value_t::array:
            return "a sequence";
        case Json::value_t::object:
            return "a map";
        default:
            return "an unexpected value";
    }
}

[[noreturn]] void invalid_type(const Json& value, const std::string& expected, const char* key) {
    std::string text = "invalid type: " + describe(value) + ", expected " + expected;
    if (key) text += " (member `" + std::string(key) + "`)";
    throw Mismatch{std::move(text)};
}

Json parse_body(const std::string& body) {
    try {
        return Json::parse(body);
    } catch (const Json::exception& e) {
        std::string text = e.what();
        // Drop nlohmann's "[json.exception.parse_error.101] " tag.
        if (!text.empty() && text.front() == '[') {
            auto close = text.find("] ");
            if (close != std::string::npos) text.erase(0, close + 2);
        }
        throw Mismatch{std::move(text)};
    }
}

void require_object(const Json& value, const std::string& what) {
    if (!value.is_object()) invalid_type(value, what, nullptr);
}

const Json* find(const Json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

const Json& required(const Json& object, const char* key) {
    const Json* value = find(object, key);
    if (!value) throw Mismatch{std::string("missing field `") + key + "`"};
    return *value;
}

std::string as_text(const Json& value, const char* key) {
    if (!value.is_string()) invalid_type(value, "a string", key);
    return value.get<std::string>();
}

bool as_bool(const Json& value, const char* key) {
    if (!value.is_boolean()) invalid_type(value, "a boolean", key);
    return value.get<bool>();
}

uint64_t as_u64(const Json& value, const char* key) {
    if (!value.is_number_unsigned()) invalid_type(value, "u64", key);
    return value.get<uint64_t>();
}

int64_t as_i64(const Json& value, const char* key) {
    if (value.is_number_unsigned()) {
        if (value.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
            invalid_type(value, "i64", key);
        return static_cast<int64_t>(value.get<uint64_t>());
    }
    if (!value.is_number_integer()) invalid_type(value, "i64", key);
    return value.get<int64_t>();
}

std::string required_text(const Json& object, const char* key) {
    return as_text(required(object, key), key);
}
bool required_bool(const Json& object, const char* key) {
    return as_bool(required(object, key), key);
}
bool bool_or(const Json& object, const char* key, bool fallback) {
    const Json* value = find(object, key);
    return value ? as_bool(*value, key) : fallback;
}
// Null and absence alike mean no value.
std::optional<std::string> optional_text(const Json& object, const char* key) {
    const Json* value = find(object, key);
    if (!value || value->is_null()) return std::nullopt;
    return as_text(*value, key);
}
// A list member must be an array when present (null is refused).
const Json* optional_list(const Json& object, const char* key) {
    const Json* value = find(object, key);
    if (value && !value->is_array()) invalid_type(*value, "a sequence", key);
    return value;
}
const Json& required_list(const Json& object, const char* key) {
    const Json& value = required(object, key);
    if (!value.is_array()) invalid_type(value, "a sequence", key);
    return value;
}

std::vector<std::string> text_list(const Json* list, const char* key) {
    std::vector<std::string> out;
    if (!list) return out;
    out.reserve(list->size());
    for (const auto& item : *list)
        out.push_back(as_text(item, key));
    return out;
}

PicklistValue read_picklist_value(const Json& value) {
    require_object(value, "struct PicklistValue");
    PicklistValue out;
    out.value = required_text(value, "value");
    out.label = optional_text(value, "label");
    out.active = bool_or(value, "active", true);
    return out;
}

SObjectField read_field(const Json& value) {
    require_object(value, "struct SObjectField");
    SObjectField out;
    out.name = required_text(value, "name");
    out.label = required_text(value, "label");
    out.field_type = required_text(value, "type");
    out.filterable = required_bool(value, "filterable");
    out.sortable = required_bool(value, "sortable");
    out.nillable = required_bool(value, "nillable");
    out.updateable = bool_or(value, "updateable", false);
    out.createable = bool_or(value, "createable", false);
    out.defaulted_on_create = bool_or(value, "defaultedOnCreate", false);
    out.restricted_picklist = bool_or(value, "restrictedPicklist", false);
    if (const Json* list = optional_list(value, "picklistValues")) {
        out.picklist_values.reserve(list->size());
        for (const auto& entry : *list)
            out.picklist_values.push_back(read_picklist_value(entry));
    }
    out.relationship_name = optional_text(value, "relationshipName");
    out.reference_to = text_list(optional_list(value, "referenceTo"), "referenceTo");
    return out;
}

ChildRelationship read_child_relationship(const Json& value) {
    require_object(value, "struct ChildRelationship");
    ChildRelationship out;
    out.child_sobject = required_text(value, "childSObject");
    out.field = required_text(value, "field");
    out.relationship_name = optional_text(value, "relationshipName");
    return out;
}

SObjectListItem read_list_item(const Json& value) {
    require_object(value, "struct SObjectListItem");
    SObjectListItem out;
    out.name = required_text(value, "name");
    out.label = required_text(value, "label");
    out.queryable = required_bool(value, "queryable");
    return out;
}

CompositeErrorDetail read_error_detail(const Json& value) {
    require_object(value, "struct CompositeErrorDetail");
    CompositeErrorDetail out;
    out.status_code = required_text(value, "statusCode");
    out.message = required_text(value, "message");
    out.fields = text_list(optional_list(value, "fields"), "fields");
    return out;
}

CompositeRecordResult read_composite_result(const Json& value) {
    require_object(value, "struct CompositeRecordResult");
    CompositeRecordResult out;
    out.id = optional_text(value, "id");
    out.success = required_bool(value, "success");
    if (const Json* list = optional_list(value, "errors")) {
        out.errors.reserve(list->size());
        for (const auto& entry : *list)
            out.errors.push_back(read_error_detail(entry));
    }
    return out;
}

template <typename F>
auto guarded(F&& read) -> Result<decltype(read())> {
    try {
        return read();
    } catch (const Mismatch& mismatch) {
        return make_app_error(codes::kApi, mismatch.text);
    } catch (const std::exception& e) {
        return make_app_error(codes::kApi, e.what());
    }
}

OrderedJson optional_to_json(const std::optional<std::string>& text) {
    return text ? OrderedJson(*text) : OrderedJson(nullptr);
}

}  // namespace

Result<SoqlResponse> parse_soql_response(const std::string& body) {
    return guarded([&] {
        Json page = parse_body(body);
        require_object(page, "struct SoqlResponse");
        SoqlResponse out;
        out.total_size = as_u64(required(page, "totalSize"), "totalSize");
        out.done = required_bool(page, "done");
        out.next_records_url = optional_text(page, "nextRecordsUrl");
        auto it = page.find("records");
        if (it == page.end()) throw Mismatch{"missing field `records`"};
        if (!it->is_array()) invalid_type(*it, "a sequence", "records");
        // The page is thrown away afterwards: take its records without copying them.
        out.records = std::move(it->get_ref<Json::array_t&>());
        return out;
    });
}

Result<DescribeResponse> parse_describe_response(const std::string& body) {
    return guarded([&] {
        Json value = parse_body(body);
        require_object(value, "struct DescribeResponse");
        DescribeResponse out;
        out.name = required_text(value, "name");
        out.label = required_text(value, "label");
        out.label_plural = optional_text(value, "labelPlural").value_or("");
        out.queryable = required_bool(value, "queryable");
        const Json& fields = required_list(value, "fields");
        out.fields.reserve(fields.size());
        for (const auto& field : fields)
            out.fields.push_back(read_field(field));
        if (const Json* children = optional_list(value, "childRelationships")) {
            out.child_relationships.reserve(children->size());
            for (const auto& child : *children)
                out.child_relationships.push_back(read_child_relationship(child));
        }
        return out;
    });
}

Result<GlobalDescribeResponse> parse_global_describe_response(const std::string& body) {
    return guarded([&] {
        Json value = parse_body(body);
        require_object(value, "struct GlobalDescribeResponse");
        GlobalDescribeResponse out;
        const Json& list = required_list(value, "sobjects");
        out.sobjects.reserve(list.size());
        for (const auto& item : list)
            out.sobjects.push_back(read_list_item(item));
        return out;
    });
}

Result<std::vector<CompositeRecordResult>> parse_composite_results(const std::string& body) {
    return guarded([&] {
        Json value = parse_body(body);
        if (!value.is_array()) invalid_type(value, "a sequence", nullptr);
        std::vector<CompositeRecordResult> out;
        out.reserve(value.size());
        for (const auto& item : value)
            out.push_back(read_composite_result(item));
        return out;
    });
}

Result<std::vector<std::string>> parse_api_versions(const std::string& body) {
    return guarded([&] {
        Json value = parse_body(body);
        if (!value.is_array()) invalid_type(value, "a sequence", nullptr);
        std::vector<std::string> out;
        out.reserve(value.size());
        for (const auto& entry : value) {
            require_object(entry, "struct ApiVersion");
            required_text(entry, "label");
            required_text(entry, "url");
            out.push_back(required_text(entry, "version"));
        }
        return out;
    });
}

Result<std::optional<DailyApiLimits>> parse_limits_response(const std::string& body) {
    return guarded([&] {
        Json value = parse_body(body);
        require_object(value, "struct LimitsResponse");
        const Json* daily = find(value, "DailyApiRequests");
        if (!daily || daily->is_null()) return std::optional<DailyApiLimits>();
        require_object(*daily, "struct LimitEntry");
        DailyApiLimits limits;
        limits.max = as_i64(required(*daily, "Max"), "Max");
        limits.remaining = as_i64(required(*daily, "Remaining"), "Remaining");
        return std::optional<DailyApiLimits>(limits);
    });
}

Result<TokenBundle> parse_token_bundle(const std::string& text) {
    return guarded([&] {
        Json value = parse_body(text);
        require_object(value, "struct TokenBundle");
        TokenBundle out;
        out.access_token = required_text(value, "access_token");
        out.refresh_token = optional_text(value, "refresh_token");
        if (const Json* expiry = find(value, "expiry_epoch"); expiry && !expiry->is_null())
            out.expiry_epoch = as_i64(*expiry, "expiry_epoch");
        return out;
    });
}

Result<TokenResponse> parse_token_response(const std::string& body) {
    return guarded([&] {
        Json value = parse_body(body);
        require_object(value, "struct TokenResponse");
        TokenResponse out;
        out.access_token = required_text(value, "access_token");
        out.instance_url = required_text(value, "instance_url");
        out.id = required_text(value, "id");
        out.token_type = required_text(value, "token_type");
        out.issued_at = optional_text(value, "issued_at");
        out.refresh_token = optional_text(value, "refresh_token");
        if (const Json* expires = find(value, "expires_in"); expires && !expires->is_null())
            out.expires_in = as_u64(*expires, "expires_in");
        return out;
    });
}

std::string token_bundle_to_json_text(const TokenBundle& bundle) {
    OrderedJson out;
    out["access_token"] = bundle.access_token;
    out["refresh_token"] = optional_to_json(bundle.refresh_token);
    out["expiry_epoch"] = bundle.expiry_epoch ? OrderedJson(*bundle.expiry_epoch) : OrderedJson(nullptr);
    return out.dump();
}

nlohmann::ordered_json sobject_field_to_json(const SObjectField& field) {
    OrderedJson out;
    out["name"] = field.name;
    out["label"] = field.label;
    out["field_type"] = field.field_type;
    out["filterable"] = field.filterable;
    out["sortable"] = field.sortable;
    out["nillable"] = field.nillable;
    out["updateable"] = field.updateable;
    out["createable"] = field.createable;
    out["defaulted_on_create"] = field.defaulted_on_create;
    out["restricted_picklist"] = field.restricted_picklist;
    OrderedJson picklist = OrderedJson::array();
    for (const auto& entry : field.picklist_values) {
        OrderedJson item;
        item["value"] = entry.value;
        item["label"] = optional_to_json(entry.label);
        item["active"] = entry.active;
        picklist.push_back(std::move(item));
    }
    out["picklist_values"] = std::move(picklist);
    out["relationship_name"] = optional_to_json(field.relationship_name);
    out["reference_to"] = field.reference_to;
    return out;
}

nlohmann::ordered_json describe_response_to_json(const DescribeResponse& describe) {
    OrderedJson out;
    out["name"] = describe.name;
    out["label"] = describe.label;
    out["label_plural"] = describe.label_plural;
    out["queryable"] = describe.queryable;
    OrderedJson fields = OrderedJson::array();
    for (const auto& field : describe.fields)
        fields.push_back(sobject_field_to_json(field));
    out["fields"] = std::move(fields);
    OrderedJson children = OrderedJson::array();
    for (const auto& child : describe.child_relationships) {
        OrderedJson item;
        item["child_sobject"] = child.child_sobject;
        item["field"] = child.field;
        item["relationship_name"] = optional_to_json(child.relationship_name);
        children.push_back(std::move(item));
    }
    out["child_relationships"] = std::move(children);
    return out;
}

nlohmann::ordered_json sobject_list_item_to_json(const SObjectListItem& item) {
    OrderedJson out;
    out["name"] = item.name;
    out["label"] = item.label;
    out["queryable"] = item.queryable;
    return out;
}

nlohmann::ordered_json composite_record_result_to_json(const CompositeRecordResult& result) {
    OrderedJson out;
    out["id"] = optional_to_json(result.id);
    out["success"] = result.success;
    OrderedJson errors = OrderedJson::array();
    for (const auto& error : result.errors) {
        OrderedJson item;
        item["statusCode"] = error.status_code;
        item["message"] = error.message;
        item["fields"] = error.fields;
        errors.push_back(std::move(item));
    }
    out["errors"] = std::move(errors);
    return out;
}

nlohmann::ordered_json connection_test_result_to_json(const ConnectionTestResult& result) {
    OrderedJson out;
    out["success"] = result.success;
    out["username"] = optional_to_json(result.username);
    out["api_versions"] = result.api_versions;
    out["message"] = result.message;
    return out;
}

std::string write_summary_to_json(const WriteSummary& summary) {
    OrderedJson out;
    out["succeeded"] = summary.succeeded;
    out["failed"] = summary.failed;
    out["errors"] = summary.errors;
    return out.dump();
}

std::vector<std::string> active_picklist_values(const std::vector<PicklistValue>& values) {
    std::vector<std::string> out;
    for (const auto& entry : values)
        if (entry.active) out.push_back(entry.value);
    return out;
}

}  // namespace quorvel
