// The texts of writes Salesforce did not confirm, and the queries that find out whether they were made.
#include "sync/unconfirmed_writes.h"

#include "core/ascii_case.h"
#include "salesforce/rest_api.h"
#include "sync/activity_records.h"
#include "sync/diff_engine.h"
#include "sync/field_rules.h"
#include "sync/id_batches.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <iterator>
#include <map>

namespace quorvel {

namespace {

// Ids per read-back query, so that its address stays short.
constexpr std::size_t kReadBackGroup = 100;
// Records created since a time that one look takes in.
constexpr std::size_t kCreatedLookLimit = 2000;

bool is_id_member(const std::string& name) {
    const std::string low = ascii_lowered(name);
    return low == "id" || low == "attributes";
}

// The fields the records sent set, in first-seen order, each once whatever its letter case.
Result<std::vector<std::string>> sent_fields(const std::vector<RecordJson>& sent) {
    std::vector<std::string> fields;
    std::vector<std::string> seen;
    for (const RecordJson& record : sent) {
        if (!record.is_object())
            return make_app_error(codes::kValidation, "A record sent is not a JSON object");
        for (const auto& [name, value] : record.items()) {
            if (is_id_member(name)) continue;
            if (!is_api_name(name))
                return make_app_error_owned(codes::kValidation, "\"" + name + "\" is not a field API name");
            std::string low = ascii_lowered(name);
            if (std::find(seen.begin(), seen.end(), low) != seen.end()) continue;
            seen.push_back(std::move(low));
            fields.push_back(name);
        }
    }
    return fields;
}

std::string select_list(const std::vector<std::string>& fields) {
    std::string list = "Id";
    for (const std::string& field : fields)
        list += ", " + field;
    return list;
}

// The record's members by lower-case name.
std::map<std::string, const RecordJson*> members_of(const RecordJson& record) {
    std::map<std::string, const RecordJson*> members;
    if (!record.is_object()) return members;
    for (const auto& [name, value] : record.items())
        members[ascii_lowered(name)] = &value;
    return members;
}

bool holds_every_value(const RecordJson& sent, const std::map<std::string, const RecordJson*>& held) {
    static const RecordJson kNull;
    for (const auto& [name, value] : sent.items()) {
        if (is_id_member(name)) continue;
        auto it = held.find(ascii_lowered(name));
        if (!sent_value_held(value, it == held.end() ? kNull : *it->second)) return false;
    }
    return true;
}

std::string id_of(const RecordJson& record) {
    if (!record.is_object()) return {};
    for (const auto& [name, value] : record.items())
        if (ascii_iequals(name, "id") && value.is_string()) return value.get<std::string>();
    return {};
}

// Salesforce answers 18-character ids; a record may have been sent with the 15-character form.
bool same_id(const std::string& a, const std::string& b) {
    if (a.size() == b.size()) return a == b;
    return a.size() >= 15 && b.size() >= 15 && a.compare(0, 15, b, 0, 15) == 0;
}

bool empty_value(const RecordJson& value) {
    return value.is_null() || (value.is_string() && value.get_ref<const std::string&>().empty());
}

}  // namespace

std::string not_confirmed_text(const std::string& reason, bool may_be_written) {
    std::string text = "not confirmed by Salesforce: " + reason;
    if (may_be_written) text += " - it may have written this record";
    return text;
}

std::string not_confirmed_summary(std::size_t n, const std::string& reason, std::size_t may_be_written) {
    std::string text = std::to_string(n) + (n == 1 ? " record was" : " records were") +
                       " not confirmed by Salesforce: " + reason;
    if (may_be_written == 0) return text;
    if (may_be_written >= n)
        return text + (n == 1 ? " - it may have written it" : " - it may have written them");
    return text + " - it may have written " + std::to_string(may_be_written) + " of them";
}

bool sent_value_held(const RecordJson& sent, const RecordJson& held) {
    if (empty_value(sent) || empty_value(held)) return empty_value(sent) && empty_value(held);
    if (sent.is_string() && held.is_string()) {
        if (sent == held) return true;
        // Date-times come back in Salesforce's spelling ("2024-01-15T10:30:00.000+0000").
        return values_equal(normalize_field_value(sent, "datetime"), normalize_field_value(held, "datetime"));
    }
    return values_equal(sent, held);
}

Result<std::vector<bool>> read_back_updates(const SoqlRunner& soql, const std::string& object_name,
                                            const std::vector<RecordJson>& sent) {
    if (!is_api_name(object_name))
        return make_app_error_owned(codes::kValidation, "Invalid object name: " + object_name);
    std::vector<bool> written(sent.size(), false);
    for (std::size_t start = 0; start < sent.size(); start += kReadBackGroup) {
        const std::size_t end = std::min(sent.size(), start + kReadBackGroup);
        const std::vector<RecordJson> group(sent.begin() + static_cast<std::ptrdiff_t>(start),
                                            sent.begin() + static_cast<std::ptrdiff_t>(end));
        QV_TRY_ASSIGN(std::vector<std::string> fields, sent_fields(group));
        std::vector<std::string> ids;
        ids.reserve(group.size());
        for (const RecordJson& record : group) {
            ids.push_back(id_of(record));
            if (!is_api_name(ids.back()))
                return make_app_error(codes::kValidation, "A record sent has no usable Id");
        }
        // A group of long ids and many fields is cut further so that no query outgrows what the org reads.
        std::vector<RecordJson> found;
        for (const IdBatch& batch : split_id_batches(select_list(fields), object_name, ids, kReadBackGroup,
                                                     kDiffQueryMaxEncodedBytes)) {
            QV_TRY_ASSIGN(SoqlResult answer, soql(batch.soql));
            found.insert(found.end(), std::make_move_iterator(answer.records.begin()),
                         std::make_move_iterator(answer.records.end()));
        }
        for (std::size_t i = start; i < end; ++i) {
            const std::string& id = ids[i - start];
            for (const RecordJson& record : found) {
                if (!same_id(id, id_of(record))) continue;
                written[i] = holds_every_value(sent[i], members_of(record));
                break;
            }
        }
    }
    return written;
}

Result<CreatedMatches> find_created(const SoqlRunner& soql, const std::string& object_name,
                                    const std::vector<RecordJson>& sent, std::int64_t since) {
    if (!is_api_name(object_name))
        return make_app_error_owned(codes::kValidation, "Invalid object name: " + object_name);
    CreatedMatches matches;
    matches.ids.resize(sent.size());
    if (sent.empty()) return matches;
    QV_TRY_ASSIGN(std::vector<std::string> fields, sent_fields(sent));
    QV_TRY_ASSIGN(SoqlResult found,
                  soql("SELECT " + select_list(fields) + " FROM " + object_name +
                       " WHERE CreatedDate >= " + format_utc_seconds(since) + " ORDER BY CreatedDate LIMIT " +
                       std::to_string(kCreatedLookLimit + 1)));
    std::vector<RecordJson>& candidates = found.records;
    if (candidates.size() > kCreatedLookLimit) {
        matches.complete = false;
        candidates.resize(kCreatedLookLimit);
    }
    std::vector<std::map<std::string, const RecordJson*>> held;
    held.reserve(candidates.size());
    for (const RecordJson& record : candidates)
        held.push_back(members_of(record));
    std::vector<bool> taken(candidates.size(), false);
    for (std::size_t i = 0; i < sent.size(); ++i) {
        for (std::size_t k = 0; k < candidates.size(); ++k) {
            if (taken[k] || !holds_every_value(sent[i], held[k])) continue;
            const std::string id = id_of(candidates[k]);
            if (id.empty()) continue;
            taken[k] = true;
            matches.ids[i] = id;
            break;
        }
    }
    return matches;
}

}  // namespace quorvel
