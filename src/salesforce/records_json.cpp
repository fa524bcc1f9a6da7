// The tables of the Salesforce reply records, which their readers and writers walk.
#include "salesforce/records_json.h"

#include "core/json_record.h"
#include "salesforce/record_tree.h"

#include <algorithm>

namespace quorvel {

namespace {

namespace jr = json_record;
using jr::Absence;
using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

AppError mismatch(std::string text) {
    return make_app_error_owned(codes::kApi, std::move(text));
}

// The parser's own description of a body that is not JSON, without nlohmann's "[json.exception...] " tag.
template <typename J>
Result<J> parse_body(const std::string& body) {
    try {
        return J::parse(body);
    } catch (const nlohmann::json::exception& e) {
        std::string text = e.what();
        if (!text.empty() && text.front() == '[') {
            auto close = text.find("] ");
            if (close != std::string::npos) text.erase(0, close + 2);
        }
        return mismatch(std::move(text));
    }
}

// Reads a whole reply as the record `shape` describes.
template <typename R>
Result<R> read_reply(const std::string& body, const jr::Shape<R>& shape) {
    QV_TRY_ASSIGN(OrderedJson value, parse_body<OrderedJson>(body));
    R out;
    if (auto failure = jr::read_record(value, shape, out)) return mismatch(std::move(*failure));
    return out;
}

template <typename R, const jr::Shape<R>& (*shape)()>
using ListOf = jr::ListCodec<jr::RecordCodec<R, shape>>;

// A field's "length" or "scale": a count when the describe gives one, 0 (no limit known) for null or anything
// else, so that an odd value never makes the whole describe unreadable.
struct LengthCodec {
    static std::optional<std::string> read(const OrderedJson& value, std::uint64_t& target) {
        target = value.is_number_unsigned() ? value.get<std::uint64_t>() : 0;
        return std::nullopt;
    }
    static OrderedJson write(std::uint64_t value) { return OrderedJson(value); }
};

// ---- The reply records' tables: read under Salesforce's names, written under ours -----------------

const jr::Shape<PicklistValue>& picklist_value_shape() {
    static const jr::Shape<PicklistValue> shape{
        "PicklistValue",
        {
            jr::member("value", &PicklistValue::value),
            jr::member("label", &PicklistValue::label, Absence::Optional),
            jr::member("active", &PicklistValue::active, Absence::Defaulted),
        },
        jr::Forms::ObjectOnly};
    return shape;
}

const jr::Shape<SObjectField>& field_shape() {
    using F = SObjectField;
    static const jr::Shape<F> shape{
        "SObjectField",
        {
            jr::member("name", &F::name),
            jr::member("label", &F::label),
            jr::member("type", &F::field_type).written_as("field_type"),
            jr::member("filterable", &F::filterable),
            jr::member("sortable", &F::sortable),
            jr::member("nillable", &F::nillable),
            jr::member("updateable", &F::updateable, Absence::Defaulted),
            jr::member("createable", &F::createable, Absence::Defaulted),
            jr::member("defaultedOnCreate", &F::defaulted_on_create, Absence::Defaulted)
                .written_as("defaulted_on_create"),
            jr::member("restrictedPicklist", &F::restricted_picklist, Absence::Defaulted)
                .written_as("restricted_picklist"),
            jr::member<ListOf<PicklistValue, picklist_value_shape>>("picklistValues", &F::picklist_values,
                                                                    Absence::Defaulted)
                .written_as("picklist_values"),
            jr::member("relationshipName", &F::relationship_name, Absence::Optional)
                .written_as("relationship_name"),
            jr::member("referenceTo", &F::reference_to, Absence::Defaulted).written_as("reference_to"),
            jr::member("nameField", &F::name_field, Absence::Defaulted).written_as("name_field"),
            jr::member("groupable", &F::groupable, Absence::Optional),
            jr::member<LengthCodec>("length", &F::length, Absence::Defaulted),
            jr::member<LengthCodec>("scale", &F::scale, Absence::Defaulted),
        },
        jr::Forms::ObjectOnly};
    return shape;
}

const jr::Shape<ChildRelationship>& child_relationship_shape() {
    using C = ChildRelationship;
    static const jr::Shape<C> shape{
        "ChildRelationship",
        {
            jr::member("childSObject", &C::child_sobject).written_as("child_sobject"),
            jr::member("field", &C::field),
            jr::member("relationshipName", &C::relationship_name, Absence::Optional)
                .written_as("relationship_name"),
        },
        jr::Forms::ObjectOnly};
    return shape;
}

const jr::Shape<DescribeResponse>& describe_shape() {
    using D = DescribeResponse;
    static const jr::Shape<D> shape{
        "DescribeResponse",
        {
            jr::member("name", &D::name),
            jr::member("label", &D::label),
            jr::member<jr::NullAsEmptyTextCodec>("labelPlural", &D::label_plural, Absence::Defaulted)
                .written_as("label_plural"),
            jr::member("queryable", &D::queryable),
            jr::member<jr::NullAsEmptyTextCodec>("keyPrefix", &D::key_prefix, Absence::Defaulted)
                .written_as("key_prefix"),
            jr::member<ListOf<SObjectField, field_shape>>("fields", &D::fields),
            jr::member<ListOf<ChildRelationship, child_relationship_shape>>(
                "childRelationships", &D::child_relationships, Absence::Defaulted)
                .written_as("child_relationships"),
        },
        jr::Forms::ObjectOnly};
    return shape;
}

const jr::Shape<SObjectListItem>& list_item_shape() {
    static const jr::Shape<SObjectListItem> shape{
        "SObjectListItem",
        {
            jr::member("name", &SObjectListItem::name),
            jr::member("label", &SObjectListItem::label),
            jr::member("queryable", &SObjectListItem::queryable),
            jr::member<jr::NullAsEmptyTextCodec>("keyPrefix", &SObjectListItem::key_prefix,
                                                 Absence::Defaulted)
                .written_as("key_prefix"),
        },
        jr::Forms::ObjectOnly};
    return shape;
}

const jr::Shape<GlobalDescribeResponse>& global_describe_shape() {
    static const jr::Shape<GlobalDescribeResponse> shape{
        "GlobalDescribeResponse",
        {jr::member<ListOf<SObjectListItem, list_item_shape>>("sobjects", &GlobalDescribeResponse::sobjects)},
        jr::Forms::ObjectOnly};
    return shape;
}

const jr::Shape<CompositeErrorDetail>& error_detail_shape() {
    using E = CompositeErrorDetail;
    static const jr::Shape<E> shape{"CompositeErrorDetail",
                                    {
                                        jr::member("statusCode", &E::status_code),
                                        jr::member("message", &E::message),
                                        jr::member("fields", &E::fields, Absence::Defaulted),
                                    },
                                    jr::Forms::ObjectOnly};
    return shape;
}

const jr::Shape<CompositeRecordResult>& composite_result_shape() {
    using C = CompositeRecordResult;
    static const jr::Shape<C> shape{"CompositeRecordResult",
                                    {
                                        jr::member("id", &C::id, Absence::Optional),
                                        jr::member("success", &C::success),
                                        jr::member<ListOf<CompositeErrorDetail, error_detail_shape>>(
                                            "errors", &C::errors, Absence::Defaulted),
                                    },
                                    jr::Forms::ObjectOnly};
    return shape;
}

struct ApiVersion {
    std::string label, url, version;
};

const jr::Shape<ApiVersion>& api_version_shape() {
    static const jr::Shape<ApiVersion> shape{"ApiVersion",
                                             {
                                                 jr::member("label", &ApiVersion::label),
                                                 jr::member("url", &ApiVersion::url),
                                                 jr::member("version", &ApiVersion::version),
                                             },
                                             jr::Forms::ObjectOnly};
    return shape;
}

const jr::Shape<DailyApiLimits>& limit_entry_shape() {
    static const jr::Shape<DailyApiLimits> shape{"LimitEntry",
                                                 {
                                                     jr::member("Max", &DailyApiLimits::max),
                                                     jr::member("Remaining", &DailyApiLimits::remaining),
                                                 },
                                                 jr::Forms::ObjectOnly};
    return shape;
}

struct LimitsResponse {
    std::optional<DailyApiLimits> daily;
};

const jr::Shape<LimitsResponse>& limits_shape() {
    using Entry = jr::OptionalCodec<jr::RecordCodec<DailyApiLimits, limit_entry_shape>>;
    static const jr::Shape<LimitsResponse> shape{
        "LimitsResponse",
        {jr::member<Entry>("DailyApiRequests", &LimitsResponse::daily, Absence::Optional)},
        jr::Forms::ObjectOnly};
    return shape;
}

const jr::Shape<TokenBundle>& token_bundle_shape() {
    static const jr::Shape<TokenBundle> shape{
        "TokenBundle",
        {
            jr::member("access_token", &TokenBundle::access_token),
            jr::member("refresh_token", &TokenBundle::refresh_token, Absence::Optional),
            jr::member("expiry_epoch", &TokenBundle::expiry_epoch, Absence::Optional),
        },
        jr::Forms::ObjectOnly};
    return shape;
}

const jr::Shape<TokenResponse>& token_response_shape() {
    using T = TokenResponse;
    static const jr::Shape<T> shape{"TokenResponse",
                                    {
                                        jr::member("access_token", &T::access_token),
                                        jr::member("instance_url", &T::instance_url),
                                        jr::member("id", &T::id),
                                        jr::member("token_type", &T::token_type),
                                        jr::member("issued_at", &T::issued_at, Absence::Optional),
                                        jr::member("refresh_token", &T::refresh_token, Absence::Optional),
                                        jr::member("expires_in", &T::expires_in, Absence::Optional),
                                    },
                                    jr::Forms::ObjectOnly};
    return shape;
}

const jr::Shape<ConnectionTestResult>& connection_test_shape() {
    using C = ConnectionTestResult;
    static const jr::Shape<C> shape{"ConnectionTestResult",
                                    {
                                        jr::member("success", &C::success),
                                        jr::member("username", &C::username),
                                        jr::member("api_versions", &C::api_versions),
                                        jr::member("message", &C::message),
                                    }};
    return shape;
}

const jr::Shape<WriteSummary>& write_summary_shape() {
    static const jr::Shape<WriteSummary> shape{"WriteSummary",
                                               {
                                                   jr::member("succeeded", &WriteSummary::succeeded),
                                                   jr::member("failed", &WriteSummary::failed),
                                                   jr::member("errors", &WriteSummary::errors),
                                               }};
    return shape;
}

// ---- The query page: its records stay generic and are moved out of the parsed page ---------------

// Only the kind of the records member is checked through the table; the records are taken afterwards.
struct RecordsKindCodec {
    static std::optional<std::string> read(const OrderedJson& value, std::vector<RecordJson>&) {
        if (!value.is_array()) return json_read::invalid_type(value, "a sequence");
        return std::nullopt;
    }
    static OrderedJson write(const std::vector<RecordJson>&) { return OrderedJson::array(); }
};

const jr::Shape<SoqlResponse>& soql_page_shape() {
    using S = SoqlResponse;
    static const jr::Shape<S> shape{"SoqlResponse",
                                    {
                                        jr::member("totalSize", &S::total_size),
                                        jr::member("done", &S::done),
                                        jr::member("nextRecordsUrl", &S::next_records_url, Absence::Optional),
                                        jr::member<RecordsKindCodec>("records", &S::records),
                                    },
                                    jr::Forms::ObjectOnly};
    return shape;
}

// A member of the generic page as the table reads it: scalars as they are, containers by kind only.
OrderedJson kind_of(const Json& value) {
    if (value.is_array()) return OrderedJson::array();
    if (value.is_object()) return OrderedJson::object();
    return OrderedJson(value);
}

OrderedJson kind_of(simdjson::dom::element value) {
    if (value.is_array()) return OrderedJson::array();
    if (value.is_object()) return OrderedJson::object();
    return OrderedJson(to_record_json(value));
}

// The page as nlohmann reads it: its own words for a body that is not JSON, and its reading of what
// simdjson refuses (integers beyond 64 bits, a byte-order mark).
Result<SoqlResponse> parse_soql_tree(const std::string& body) {
    QV_TRY_ASSIGN(Json page, parse_body<Json>(body));
    OrderedJson head = kind_of(page);
    if (page.is_object()) {
        for (auto it = page.begin(); it != page.end(); ++it)
            head[it.key()] = kind_of(it.value());
    }
    SoqlResponse out;
    if (auto failure = jr::read_record(head, soql_page_shape(), out)) return mismatch(std::move(*failure));
    // The page is thrown away afterwards: take its records without copying them.
    out.records = std::move(page.find("records")->get_ref<Json::array_t&>());
    return out;
}

}  // namespace

Result<SoqlResponse> parse_soql_response(const std::string& body) {
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    if (parser.parse(body).get(root) != simdjson::SUCCESS) return parse_soql_tree(body);
    // The table reads the page's members by kind; the records are built once, straight from the DOM.
    OrderedJson head = kind_of(root);
    simdjson::dom::array records;
    if (root.is_object()) {
        simdjson::dom::object page = root.get_object().value_unsafe();
        for (simdjson::dom::key_value_pair member : page) {
            // A repeated member counts with its last value, as in every generic object.
            head[std::string(member.key)] = kind_of(member.value);
            if (member.key == "records" && member.value.is_array())
                records = member.value.get_array().value_unsafe();
        }
    }
    SoqlResponse out;
    if (auto failure = jr::read_record(head, soql_page_shape(), out)) return mismatch(std::move(*failure));
    out.records.reserve(records.size());
    for (simdjson::dom::element record : records)
        out.records.push_back(to_record_json(record));
    return out;
}

Result<DescribeResponse> parse_describe_response(const std::string& body) {
    return read_reply(body, describe_shape());
}

Result<GlobalDescribeResponse> parse_global_describe_response(const std::string& body) {
    return read_reply(body, global_describe_shape());
}

namespace {

// A duplicate rule's refusal carries, beside the generic "Use one of these records?", the rule's own
// message and the records it matched: the message becomes that, followed by the matching record Ids.
void tell_duplicate_matches(const OrderedJson& error, CompositeErrorDetail& detail) {
    if (!error.is_object()) return;
    auto found = error.find("duplicateResult");
    if (found == error.end() || !found->is_object()) return;
    const OrderedJson& duplicate = *found;
    std::vector<std::string> ids;
    if (auto matches = duplicate.find("matchResults"); matches != duplicate.end() && matches->is_array()) {
        for (const auto& match : *matches) {
            if (!match.is_object()) continue;
            auto records = match.find("matchRecords");
            if (records == match.end() || !records->is_array()) continue;
            for (const auto& record : *records) {
                if (!record.is_object()) continue;
                auto inner = record.find("record");
                if (inner == record.end() || !inner->is_object()) continue;
                auto id = inner->find("Id");
                if (id == inner->end() || !id->is_string()) continue;
                const auto& text = id->get_ref<const std::string&>();
                if (std::find(ids.begin(), ids.end(), text) == ids.end()) ids.push_back(text);
            }
        }
    }
    std::string message;
    if (auto words = duplicate.find("errorMessage"); words != duplicate.end() && words->is_string())
        message = words->get<std::string>();
    if (message.empty()) message = detail.message;
    if (!ids.empty()) {
        message += (ids.size() == 1 ? " (matching record: " : " (matching records: ");
        for (std::size_t i = 0; i < ids.size(); ++i)
            message += (i > 0 ? ", " : "") + ids[i];
        message += ")";
    }
    detail.message = std::move(message);
}

}  // namespace

Result<std::vector<CompositeRecordResult>> parse_composite_results(const std::string& body) {
    QV_TRY_ASSIGN(OrderedJson value, parse_body<OrderedJson>(body));
    std::vector<CompositeRecordResult> out;
    if (auto failure = ListOf<CompositeRecordResult, composite_result_shape>::read(value, out))
        return mismatch(std::move(*failure));
    for (std::size_t i = 0; i < out.size() && i < value.size(); ++i) {
        auto errors = value[i].find("errors");
        if (errors == value[i].end() || !errors->is_array()) continue;
        for (std::size_t k = 0; k < out[i].errors.size() && k < errors->size(); ++k)
            tell_duplicate_matches((*errors)[k], out[i].errors[k]);
    }
    return out;
}

Result<std::vector<std::string>> parse_api_versions(const std::string& body) {
    QV_TRY_ASSIGN(OrderedJson value, parse_body<OrderedJson>(body));
    std::vector<ApiVersion> entries;
    if (auto failure = ListOf<ApiVersion, api_version_shape>::read(value, entries))
        return mismatch(std::move(*failure));
    std::vector<std::string> out;
    out.reserve(entries.size());
    for (auto& entry : entries)
        out.push_back(std::move(entry.version));
    return out;
}

Result<std::optional<DailyApiLimits>> parse_limits_response(const std::string& body) {
    QV_TRY_ASSIGN(LimitsResponse limits, read_reply(body, limits_shape()));
    return limits.daily;
}

Result<TokenBundle> parse_token_bundle(const std::string& text) {
    return read_reply(text, token_bundle_shape());
}

Result<TokenResponse> parse_token_response(const std::string& body) {
    return read_reply(body, token_response_shape());
}

std::string token_bundle_to_json_text(const TokenBundle& bundle) {
    return jr::write_record(bundle, token_bundle_shape()).dump();
}

nlohmann::ordered_json sobject_field_to_json(const SObjectField& field) {
    return jr::write_record(field, field_shape());
}

// The key prefix tells the back end which object an id names; the page's records do not carry it.
nlohmann::ordered_json describe_response_to_json(const DescribeResponse& describe) {
    nlohmann::ordered_json out = jr::write_record(describe, describe_shape());
    out.erase("key_prefix");
    return out;
}

nlohmann::ordered_json sobject_list_item_to_json(const SObjectListItem& item) {
    nlohmann::ordered_json out = jr::write_record(item, list_item_shape());
    out.erase("key_prefix");
    return out;
}

nlohmann::ordered_json composite_record_result_to_json(const CompositeRecordResult& result) {
    return jr::write_record(result, composite_result_shape());
}

nlohmann::ordered_json connection_test_result_to_json(const ConnectionTestResult& result) {
    return jr::write_record(result, connection_test_shape());
}

std::string write_summary_to_json(const WriteSummary& summary) {
    return jr::write_record(summary, write_summary_shape()).dump();
}

std::vector<std::string> active_picklist_values(const std::vector<PicklistValue>& values) {
    std::vector<std::string> out;
    for (const auto& entry : values)
        if (entry.active) out.push_back(entry.value);
    return out;
}

}  // namespace quorvel
