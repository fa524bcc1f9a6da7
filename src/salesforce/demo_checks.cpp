// The demo org's refusals of queries Salesforce would not run.
#include "salesforce/demo_checks.h"

#include "core/ascii_case.h"
#include "salesforce/demo_eval.h"
#include "salesforce/demo_text.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::demo {

namespace {

// Salesforce's message for a fault at `position` of a one-line query: the query, a caret under the
// position, the row and column, then what is wrong.
std::string pointed_message(std::string_view text, size_t position, size_t column, std::string_view detail) {
    return "\n" + std::string(text) + "\n" + std::string(position, ' ') +
           "^\nERROR at Row:1:Column:" + std::to_string(column) + "\n" + std::string(detail);
}

// Where the item is first written as a whole word, for the caret; the start when it cannot be found.
size_t position_of(std::string_view text, std::string_view item) {
    for (size_t at = text.find(item); at != std::string_view::npos; at = text.find(item, at + 1)) {
        const bool starts = at == 0 || (!is_name_char(text[at - 1]) && text[at - 1] != '.');
        const size_t end = at + item.size();
        const bool ends = end == text.size() || !is_name_char(text[end]);
        if (starts && ends) return at;
    }
    return 0;
}

// Present on every Salesforce object, whether or not the demo's describe lists them.
bool is_audit_field(std::string_view name) {
    static constexpr std::array<std::string_view, 7> kFields = {"Id",
                                                                "IsDeleted",
                                                                "CreatedDate",
                                                                "CreatedById",
                                                                "LastModifiedDate",
                                                                "LastModifiedById",
                                                                "SystemModstamp"};
    return std::any_of(kFields.begin(), kFields.end(),
                       [&](std::string_view f) { return ascii_iequals(f, name); });
}

bool is_audit_relationship(std::string_view name) {
    return ascii_iequals(name, "CreatedBy") || ascii_iequals(name, "LastModifiedBy");
}

// The fault of one field path on `object_name`, in Salesforce's words; none when the path holds.
std::optional<std::string> path_fault(std::string object_name, std::vector<std::string> names) {
    if (names.size() > 1 && ascii_iequals(names.front(), object_name)) names.erase(names.begin());
    for (size_t i = 0; i < names.size(); ++i) {
        auto describe = demo_describe(object_name);
        if (!describe.ok()) return std::nullopt;  // an object outside the demo: nothing to check against
        const std::string& name = names[i];
        if (i + 1 == names.size()) {
            const bool known =
                is_audit_field(name) ||
                std::any_of(describe->fields.begin(), describe->fields.end(),
                            [&](const SObjectField& f) { return ascii_iequals(f.name, name); });
            if (known) return std::nullopt;
            return "No such column '" + name + "' on entity '" + object_name +
                   "'. If you are attempting to use a custom field, be sure to append the '__c' after the "
                   "custom "
                   "field name. Please reference your WSDL or the describe call for the appropriate names.";
        }
        auto lookup =
            std::find_if(describe->fields.begin(), describe->fields.end(), [&](const SObjectField& f) {
                return f.relationship_name && ascii_iequals(*f.relationship_name, name) &&
                       !f.reference_to.empty();
            });
        if (lookup != describe->fields.end()) {
            object_name = lookup->reference_to.front();
        } else if (is_audit_relationship(name)) {
            object_name = "User";
        } else {
            return "Didn't understand relationship '" + name +
                   "' in field path. If you are attempting to use a custom relationship, be sure to append "
                   "the "
                   "'__r' after the custom relationship name. Please reference your WSDL or the describe "
                   "call "
                   "for the appropriate names.";
        }
    }
    return std::nullopt;
}

}  // namespace

AppError soql_refusal(std::string_view error_code, const std::string& message) {
    return make_app_error_owned(codes::kApi,
                                "SOQL failed (400 Bad Request): " + std::string(error_code) + ": " + message);
}

AppError unknown_object(std::string_view text, std::string_view name) {
    const size_t from = ascii_lowered(text).rfind(" from ");
    size_t at = from == std::string::npos ? 0 : from + 6;
    if (!name.empty()) {
        const size_t named = text.find(name, at);
        if (named != std::string_view::npos) at = named;
    }
    return soql_refusal(
        "INVALID_TYPE",
        pointed_message(text, at, at + 1,
                        "sObject type '" + std::string(name) +
                            "' is not supported. If you are attempting to use a custom object, be sure to "
                            "append the '__c' after the entity name. Please reference your WSDL or the "
                            "describe call for the appropriate names."));
}

AppError malformed_query(std::string_view text, std::string_view token, std::optional<size_t> at) {
    const size_t end = text.size();
    const size_t caret = at ? std::min(*at, end) : (end == 0 ? 0 : end - 1);
    return soql_refusal("MALFORMED_QUERY", pointed_message(text, caret, at ? caret + 1 : end,
                                                           "unexpected token: " + std::string(token)));
}

AppError not_in_sample_org(const std::string& what) {
    return soql_refusal("FUNCTIONALITY_NOT_ENABLED",
                        "The sample data does not run " + what + ". A Salesforce org may; try it there.");
}

Status check_demo_quotes(std::string_view text) {
    bool open = false;
    for (size_t i = 0; i < text.size(); ++i) {
        if (open && text[i] == '\\') {
            ++i;
        } else if (text[i] == '\'') {
            open = !open;
        }
    }
    if (!open) return {};
    // Salesforce's lexer names the end of the text by its offset, and so does its row and column line.
    const size_t end = text.size();
    return soql_refusal(
        "MALFORMED_QUERY",
        pointed_message(text, end == 0 ? 0 : end - 1, end,
                        "line 1:" + std::to_string(end) + " mismatched character '<EOF>' expecting '''"));
}

AppError unknown_child_relationship(std::string_view text, std::string_view name) {
    const size_t at = position_of(text, name);
    return soql_refusal(
        "INVALID_TYPE",
        pointed_message(
            text, at, at + 1,
            "Didn't understand relationship '" + std::string(name) +
                "' in FROM part of query call. If you are attempting to use a custom relationship, be "
                "sure to append the '__r' after the custom relationship name. Please reference your "
                "WSDL or the describe call for the appropriate names."));
}

Status check_demo_fields(const DemoQuery& query) {
    std::vector<std::string_view> items;
    for (const std::string& item : query.select_items)
        items.push_back(demo_item_field(item));
    for (const DemoCondition& condition : query.conditions)
        items.push_back(condition.field);
    for (const std::string& field : query.group_by)
        items.push_back(field);
    // An aggregate query may order by an alias of its own.
    const bool aggregates =
        !query.group_by.empty() ||
        std::any_of(query.select_items.begin(), query.select_items.end(), [](const std::string& item) {
            return item.find('(') != std::string::npos && !is_child_subquery(item);
        });
    if (query.order_by && !aggregates) items.push_back(*query.order_by);
    for (std::string_view item : items) {
        auto names = demo_field_path(item);
        if (!names) continue;
        if (auto fault = path_fault(query.object_name, std::move(*names))) {
            const size_t at = position_of(query.text, item);
            return soql_refusal("INVALID_FIELD", pointed_message(query.text, at, at + 1, *fault));
        }
    }
    return {};
}

}  // namespace quorvel::demo
