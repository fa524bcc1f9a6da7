// Duplicate detection and group inspection over the org's queries, the detail's JSON and the merge
// advice's prompt.
#include "admin/duplicates.h"

#include "admin/admin_fields.h"
#include "admin/audit_json.h"
#include "admin/soql_text.h"

#include <algorithm>
#include <unordered_map>

namespace quorvel {

namespace jr = json_record;

namespace {

// The date part of a date-time: its first 10 bytes, unless byte 10 continues a character.
std::optional<std::string> date_part(const RecordJson& row, const char* member) {
    auto it = row.find(member);
    if (it == row.end() || !it->is_string()) return std::nullopt;
    std::string text = it->get<std::string>();
    // Cuts "2024-05-01T09:30:00.000+0000" to "2024-05-01". A byte of the form 10xxxxxx at index 10
    // would mean the cut splits a UTF-8 character, so such a text stays whole, as does one of ten
    // bytes or fewer.
    if (text.size() > 10 && (static_cast<unsigned char>(text[10]) & 0xC0) != 0x80) text.resize(10);
    return text;
}

// Missing, null and non-text members all give nullopt, which leaves each caller to pick its own
// fallback.
std::optional<std::string> text_member(const RecordJson& row, const char* member) {
    auto it = row.find(member);
    if (it == row.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// A field list too long for one query: the first query picks the group's records with the first part of
// the fields, and each later part is read for those records by Id; every query selects Id, and each row
// gathers the members of all parts.
Result<SoqlResult> inspect_in_parts(const AdminOrg& org, const std::string& object_name,
                                    const std::vector<const SObjectField*>& selected,
                                    const std::string& tail) {
    // Id is taken out because every query below names it itself, and SOQL rejects a field selected
    // twice.
    std::vector<const SObjectField*> others;
    for (const SObjectField* field : selected)
        if (field->name != "Id") others.push_back(field);
    // Room for "SELECT Id, " and the longer of the two tails; 50 ids make the Id list.
    const std::string id_tail_start = " FROM " + object_name + " WHERE Id IN (";
    // The first query's LIMIT 50 bounds the ids. Each gets 24 bytes, quotes and separator
    // included, and the last byte is the closing parenthesis, so 1201 bytes are kept beyond the
    // fixed start. Raising that LIMIT means raising the 50 here.
    const size_t id_tail = id_tail_start.size() + 50 * 24 + 1;
    // The 11 is the length of "SELECT Id, ". One set of lists serves both kinds of query, so the
    // longer tail decides the room for names.
    const std::vector<FieldNameList> lists =
        field_name_lists(others, kSoqlTextLimit - 11 - std::max(tail.size(), id_tail));
    // The first query alone fixes which records belong to the group and their order; later parts
    // only add members to them.
    QV_TRY_ASSIGN(SoqlResult first, org.run_soql("SELECT Id, " + lists.at(0).names + tail));
    std::vector<std::string> ids;
    // Maps each Id to its index in first.records, because later queries have no ORDER BY and may
    // return rows in another order.
    std::unordered_map<std::string, size_t> row_of;
    for (size_t r = 0; r < first.records.size(); ++r) {
        auto id = text_member(first.records[r], "Id");
        // A row without a text Id cannot be matched later and keeps just its first part; a
        // repeated Id stays with its first row.
        if (!id || row_of.count(*id)) continue;
        row_of.emplace(*id, r);
        ids.push_back(*id);
    }
    // With no ids there is nothing to look up, and an empty IN list is not valid SOQL.
    if (ids.empty()) return first;
    const std::string id_list = quoted_id_groups(ids, ids.size()).at(0);
    for (size_t part = 1; part < lists.size(); ++part) {
        // A failure in any part fails the whole inspection, so a record is never shown with fields
        // missing because a query failed.
        QV_TRY_ASSIGN(SoqlResult more,
                      org.run_soql("SELECT Id, " + lists[part].names + id_tail_start + id_list + ")"));
        for (RecordJson& row : more.records) {
            auto id = text_member(row, "Id");
            if (!id) continue;
            auto at = row_of.find(*id);
            if (at == row_of.end()) continue;
            // Adds this part's members to the record's row from the first query. A record that has
            // gone since then simply gets none of them and counts as less complete.
            for (auto member = row.begin(); member != row.end(); ++member)
                if (member.key() != "Id") first.records[at->second][member.key()] = std::move(*member);
        }
    }
    return first;
}

}  // namespace

// Lists the values shared by at least `min_count` records, largest groups first. Both names are
// checked before they enter the query text, and a failed describe ends the scan before the
// grouping query is sent.
Result<DuplicateScanResult> detect_duplicates(const AdminOrg& org, const std::string& object_name,
                                              const std::string& field_name, std::uint64_t min_count) {
    QV_TRY_STATUS(require_api_name(object_name, "object"));
    QV_TRY_STATUS(require_api_name(field_name, "field"));
    QV_TRY_ASSIGN(DescribeResponse describe, org.describe_sobject(object_name));
    DuplicateScanResult result;
    result.object_name = object_name;
    result.field_name = field_name;
    // The API name stands in as label until the describe yields a field with exactly this name.
    result.field_label = field_name;
    for (const SObjectField& field : describe.fields) {
        if (field.name == field_name) {
            result.field_label = field.label;
            break;
        }
    }
    // Blank values are excluded because GROUP BY would otherwise gather all records without a
    // value into one large group. `min_count` goes in unchanged, so 1 would list unique values
    // too. The LIMIT keeps the 200 largest groups.
    const std::string soql = "SELECT " + field_name + ", COUNT(Id) cnt FROM " + object_name + " WHERE " +
                             field_name + " != NULL GROUP BY " + field_name +
                             " HAVING COUNT(Id) >= " + std::to_string(min_count) +
                             " ORDER BY COUNT(Id) DESC LIMIT 200";
    QV_TRY_ASSIGN(SoqlResult rows, org.run_soql(soql));
    for (const RecordJson& row : rows.records) {
        if (!row.is_object()) continue;
        DuplicateGroup group;
        auto value = row.find(field_name);
        // Numbers are shown as their JSON text, 42 as "42". A value of another type leaves the
        // text empty, but the group still counts.
        if (value != row.end() && value->is_string())
            group.value = value->get<std::string>();
        else if (value != row.end() && value->is_number())
            group.value = value->dump();
        group.count = row_count(row, "cnt");
        result.total_affected_records += group.count;
        result.groups.push_back(std::move(group));
    }
    // Both totals cover only the groups returned: groups of 4 and 3 records give 2 here and 7 in
    // total_affected_records.
    result.total_duplicates = result.groups.size();
    return result;
}

// Reads up to 50 records that share the value and measures how complete each one is, using one
// query when the field list fits and inspect_in_parts when it does not. The result feeds
// duplicate_merge_narration.
Result<DuplicateGroupDetail> inspect_duplicate_group(const AdminOrg& org, const std::string& object_name,
                                                     const std::string& field_name,
                                                     const std::string& value) {
    QV_TRY_STATUS(require_api_name(object_name, "object"));
    QV_TRY_STATUS(require_api_name(field_name, "field"));
    QV_TRY_ASSIGN(DescribeResponse describe, org.describe_sobject(object_name));
    // These are pointers to the describe's fields, so `describe` has to outlive every use of
    // `selected`.
    const std::vector<const SObjectField*> selected = plain_value_fields(describe);
    // The most recently modified records come first, so a group of more than 50 loses its oldest
    // ones. The merge advice relies on this order when it shortens the list further.
    const std::string tail = " FROM " + object_name + " WHERE " + field_name + " = '" +
                             escape_soql_string(value) + "' ORDER BY LastModifiedDate DESC LIMIT 50";
    // The 7 is the length of "SELECT "; the tail's length includes the escaped value, so a long
    // value leaves less room for names.
    std::vector<FieldNameList> lists = field_name_lists(selected, kSoqlTextLimit - 7 - tail.size());
    // No selectable fields means no lists, and the added empty one keeps lists[0] below in range.
    if (lists.empty()) lists.push_back({});
    SoqlResult rows;
    if (lists.size() == 1) {
        QV_TRY_ASSIGN(rows, org.run_soql("SELECT " + lists[0].names + tail));
    } else {
        QV_TRY_ASSIGN(rows, inspect_in_parts(org, object_name, selected, tail));
    }

    // A record is named by its object's name field: Name mostly, a Case's number, a Task's subject.
    std::string name_field = "Name";
    // The first marked field wins. The name is used only to look up a member of the row and never
    // enters a query, so it needs no check.
    for (const SObjectField& field : describe.fields)
        if (field.name_field) {
            name_field = field.name;
            break;
        }
    DuplicateGroupDetail detail;
    detail.value = value;
    // The same selection is the denominator here and the set counted below, so populated_count can
    // never exceed field_count.
    detail.field_count = selected.size();
    for (const RecordJson& row : rows.records) {
        if (!row.is_object()) continue;
        DupRecord record;
        for (const SObjectField* field : selected) {
            auto member = row.find(field->name);
            // Missing, null and empty text count as not filled, while 0 and false count as filled.
            if (member == row.end() || member->is_null()) continue;
            if (member->is_string() && member->get_ref<const std::string&>().empty()) continue;
            ++record.populated_count;
        }
        // A record without an Id is kept with an empty one, not dropped, and one without a text
        // name is shown under the shared value.
        record.id = text_member(row, "Id").value_or("");
        record.name = text_member(row, name_field.c_str()).value_or(value);
        record.created_date = date_part(row, "CreatedDate");
        record.last_modified = date_part(row, "LastModifiedDate");
        // LastActivityDate is a plain date in Salesforce, so it needs no cutting, unlike the two
        // date-times above.
        record.last_activity = text_member(row, "LastActivityDate");
        detail.records.push_back(std::move(record));
    }
    return detail;
}

// ---- JSON ------------------------------------------------------------------------------------------

namespace {

const jr::Shape<DuplicateGroup>& group_shape() {
    static const jr::Shape<DuplicateGroup> shape{"DuplicateGroup",
                                                 {
                                                     jr::member("value", &DuplicateGroup::value),
                                                     jr::member("count", &DuplicateGroup::count),
                                                 }};
    return shape;
}

// Needs group_shape defined first, as the list codec takes it as a template argument; record_shape
// and the detail shape depend on each other in the same way.
const jr::Shape<DuplicateScanResult>& scan_shape() {
    static const jr::Shape<DuplicateScanResult> shape{
        "DuplicateScanResult",
        {
            jr::member("object_name", &DuplicateScanResult::object_name),
            jr::member("field_name", &DuplicateScanResult::field_name),
            jr::member("field_label", &DuplicateScanResult::field_label),
            jr::member("total_duplicates", &DuplicateScanResult::total_duplicates),
            jr::member("total_affected_records", &DuplicateScanResult::total_affected_records),
            jr::member<jr::ListCodec<jr::RecordCodec<DuplicateGroup, group_shape>>>(
                "groups", &DuplicateScanResult::groups),
        }};
    return shape;
}

// This shape and the detail's pass ObjectOnly, whereas the scan's two shapes keep the default
// forms.
const jr::Shape<DupRecord>& record_shape() {
    static const jr::Shape<DupRecord> shape{"DupRecord",
                                            {
                                                jr::member("id", &DupRecord::id),
                                                jr::member("name", &DupRecord::name),
                                                jr::member("created_date", &DupRecord::created_date),
                                                jr::member("last_modified", &DupRecord::last_modified),
                                                jr::member("last_activity", &DupRecord::last_activity),
                                                jr::member("populated_count", &DupRecord::populated_count),
                                            },
                                            jr::Forms::ObjectOnly};
    return shape;
}

}  // namespace

jr::Json duplicate_scan_to_json(const DuplicateScanResult& result) {
    return jr::write_record(result, scan_shape());
}

const jr::Shape<DuplicateGroupDetail>& duplicate_group_detail_shape() {
    static const jr::Shape<DuplicateGroupDetail> shape{
        "DuplicateGroupDetail",
        {
            jr::member("value", &DuplicateGroupDetail::value),
            jr::member("field_count", &DuplicateGroupDetail::field_count),
            jr::member<jr::ListCodec<jr::RecordCodec<DupRecord, record_shape>>>(
                "records", &DuplicateGroupDetail::records),
        },
        jr::Forms::ObjectOnly};
    return shape;
}

jr::Json duplicate_group_detail_to_json(const DuplicateGroupDetail& detail) {
    return jr::write_record(detail, duplicate_group_detail_shape());
}

// ---- Merge advice ----------------------------------------------------------------------------------

namespace {

// The two slots are filled in order, first the shared value and then the numbered record lines.
// The line feed right after the second slot follows the one that ends the last record, which
// leaves an empty line.
constexpr const char* kMergePrompt =
    "A Salesforce ADMINISTRATOR is reviewing likely-duplicate records that all share the value \"{}\". For "
    "each, you're told how complete it is (fields filled) and how recent it is (created / last modified / "
    "last activity).\n\nRecords:\n{}\nIn 2 to 4 sentences: say which record to KEEP as the master and why "
    "(favour the most complete and most recently active), and note the others should be merged into it. "
    "Refer to records by their number. Ground your reasoning ONLY in the figures above; never invent "
    "values. Be direct, with no preamble.\n\nRecommendation:";

constexpr size_t kMergePromptRecords = 10;

}  // namespace

Narration duplicate_merge_narration(const DuplicateGroupDetail& detail) {
    Narration narration;
    narration.fallback =
        "Keep the most complete, most recently active record as the master and merge the rest into it.";
    // Covers zero records as well as one, since the group may have shrunk after the scan. No
    // prompt is set in that case.
    if (detail.records.size() < 2) {
        narration.short_cut = "Only one record shares this value now, so there's nothing to merge.";
        return narration;
    }
    // Takes the first ten, which for a detail from inspect_duplicate_group are the most recently
    // modified. With fewer, std::min keeps the range inside the vector.
    std::vector<DupRecord> records(
        detail.records.begin(),
        detail.records.begin() + std::min(detail.records.size(), kMergePromptRecords));
    // Everything is captured by value, so the prompt can be built after `detail` is gone.
    narration.prompt = [value = detail.value, field_count = std::to_string(detail.field_count),
                        records = std::move(records)] {
        std::string lines;
        for (size_t i = 0; i < records.size(); ++i) {
            const DupRecord& r = records[i];
            // A line reads, for example, 1. "Acme": 12/40 fields filled; created 2024-01-05, last
            // modified 2024-03-01, last activity none. Numbering starts at 1 and follows the order
            // of detail.records, because the advice refers to records by these numbers.
            lines +=
                fill_prompt("{}. \"{}\": {}/{} fields filled; created {}, last modified {}, last activity {}",
                            {std::to_string(i + 1), r.name, std::to_string(r.populated_count), field_count,
                             r.created_date.value_or("?"), r.last_modified.value_or("?"),
                             r.last_activity.value_or("none")});
            lines += "\n";
        }
        return fill_prompt(kMergePrompt, {value, lines});
    };
    return narration;
}

}  // namespace quorvel
