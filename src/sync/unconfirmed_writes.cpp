// The texts of writes Salesforce did not confirm, and the queries that find out whether they were made.
#include "sync/unconfirmed_writes.h"

#include "core/ascii_case.h"
#include "salesforce/rest_api.h"
#include "sync/activity_records.h"
#include "sync/diff_engine.h"
#include "sync/field_rules.h"
#include "sync/field_types.h"
#include "sync/id_batches.h"
#include "sync/record_id.h"

#include "sync/org_clock.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <iterator>
#include <map>

namespace quorvel {

namespace {

// Ids per read-back query, so that its address stays short.
constexpr std::size_t kReadBackGroup = 100;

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

// The fields of `sent` the record does not hold as sent, in the order sent.
std::vector<std::string> differing_fields(const RecordJson& sent,
                                          const std::map<std::string, const RecordJson*>& held,
                                          const FieldForms& fields) {
    static const RecordJson kNull;
    std::vector<std::string> differ;
    for (const auto& [name, value] : sent.items()) {
        if (is_id_member(name)) continue;
        const std::string low = ascii_lowered(name);
        auto it = held.find(low);
        auto field = fields.find(low);
        if (!held_as_sent(value, it == held.end() ? kNull : *it->second,
                          field == fields.end() ? nullptr : &field->second))
            differ.push_back(name);
    }
    return differ;
}

// "({field} differs)", "({a}, {b} differ)".
std::string differ_words(const std::vector<std::string>& differ) {
    std::string names;
    for (std::size_t i = 0; i < differ.size(); ++i)
        names += (i > 0 ? ", " : "") + differ[i];
    return "(" + names + (differ.size() == 1 ? " differs)" : " differ)");
}

// The org's value as the user reads it.
std::string value_words(const RecordJson& value) {
    if (value.is_null()) return "empty";
    if (value.is_string()) return value.get<std::string>();
    return value.dump();
}

// Salesforce's CreatedDate ("2024-01-15T10:30:00.000+0000") as Unix seconds; none when unreadable.
std::optional<std::int64_t> created_seconds(const RecordJson& record) {
    if (!record.is_object()) return std::nullopt;
    for (const auto& [name, value] : record.items()) {
        if (!ascii_iequals(name, "CreatedDate") || !value.is_string()) continue;
        std::tm parts{};
        if (std::sscanf(value.get_ref<const std::string&>().c_str(), "%d-%d-%dT%d:%d:%d", &parts.tm_year,
                        &parts.tm_mon, &parts.tm_mday, &parts.tm_hour, &parts.tm_min, &parts.tm_sec) != 6)
            return std::nullopt;
        parts.tm_year -= 1900;
        parts.tm_mon -= 1;
        return static_cast<std::int64_t>(timegm(&parts));
    }
    return std::nullopt;
}

bool org_clock_reached(const OrgTimeReader& org_time, std::optional<std::int64_t> when) {
    if (!when || !org_time) return false;
    const auto now = org_time();
    return now && *now >= *when;
}

// The values of a multi-select picklist as a set: the org keeps them in its own order.
std::set<std::string> picklist_set(const std::string& text) {
    std::set<std::string> values;
    std::size_t at = 0;
    while (at <= text.size()) {
        const std::size_t next = std::min(text.find(';', at), text.size());
        std::string value = text.substr(at, next - at);
        while (!value.empty() && value.front() == ' ')
            value.erase(0, 1);
        while (!value.empty() && value.back() == ' ')
            value.pop_back();
        if (!value.empty()) values.insert(std::move(value));
        at = next + 1;
    }
    return values;
}

std::string id_of(const RecordJson& record) {
    if (!record.is_object()) return {};
    for (const auto& [name, value] : record.items())
        if (ascii_iequals(name, "id") && value.is_string()) return value.get<std::string>();
    return {};
}

bool empty_value(const RecordJson& value) {
    return value.is_null() || (value.is_string() && value.get_ref<const std::string&>().empty());
}

// A plain decimal text ("-107.535", "12"), as JSON writes a number and a sheet a number cell.
bool is_plain_decimal(std::string_view text) {
    std::size_t i = text.starts_with('-') || text.starts_with('+') ? 1 : 0;
    bool digits = false, point = false;
    for (; i < text.size(); ++i) {
        if (std::isdigit(static_cast<unsigned char>(text[i]))) {
            digits = true;
        } else if (text[i] == '.' && !point) {
            point = true;
        } else {
            return false;
        }
    }
    return digits;
}

// The number rounded half up (away from zero) to `scale` decimal places, on its decimal digits, so that
// 107.535 becomes 107.54 as the org stores it (the nearest double of 107.535 is below it).
std::optional<double> rounded_to_scale(const RecordJson& value, std::uint64_t scale) {
    std::string text;
    if (value.is_number()) {
        text = value.dump();
    } else if (value.is_string()) {
        text = value.get<std::string>();
    } else {
        return std::nullopt;
    }
    if (!is_plain_decimal(text)) {
        char* end = nullptr;
        const double x = std::strtod(text.c_str(), &end);
        if (end == text.c_str() || *end != '\0' || !std::isfinite(x)) return std::nullopt;
        const double unit = std::pow(10.0, static_cast<double>(std::min<std::uint64_t>(scale, 18)));
        return std::round(x * unit) / unit;
    }
    const bool negative = text.starts_with('-');
    if (text.starts_with('-') || text.starts_with('+')) text.erase(0, 1);
    const std::size_t point = text.find('.');
    std::string whole = point == std::string::npos ? text : text.substr(0, point);
    std::string fraction = point == std::string::npos ? std::string() : text.substr(point + 1);
    if (whole.empty()) whole = "0";
    if (fraction.size() > scale) {
        const bool up = fraction[scale] >= '5';
        fraction.resize(scale);
        std::string digits = whole + fraction;
        if (up) {
            std::size_t k = digits.size();
            while (k > 0 && digits[k - 1] == '9')
                digits[--k] = '0';
            if (k == 0) {
                digits.insert(digits.begin(), '1');
            } else {
                ++digits[k - 1];
            }
        }
        whole = digits.substr(0, digits.size() - scale);
        fraction = digits.substr(digits.size() - scale);
    }
    const std::string rounded = (negative ? "-" : "") + whole + (fraction.empty() ? "" : "." + fraction);
    return std::strtod(rounded.c_str(), nullptr);
}

bool is_reference(const SObjectField* field) {
    return field && (field->field_type == "reference" || field->field_type == "id");
}

}  // namespace

std::string id15(std::string_view id) {
    return std::string(id.substr(0, std::min<std::size_t>(id.size(), 15)));
}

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

std::string unsettled_row_text(const std::string& reason, const std::string& candidate) {
    if (candidate.empty()) return "not confirmed (may already be in Salesforce): " + reason;
    return "not confirmed: " + reason + "; " + candidate;
}

FieldForms field_forms(const DescribeResponse& describe) {
    FieldForms forms;
    for (const SObjectField& field : describe.fields)
        forms.emplace(ascii_lowered(field.name), field);
    return forms;
}

bool held_as_sent(const RecordJson& sent, const RecordJson& held, const SObjectField* field) {
    if (empty_value(sent) || empty_value(held)) return empty_value(sent) && empty_value(held);
    const std::string type = field ? field->field_type : std::string();
    if (is_number_field_type(type)) {
        const std::uint64_t scale = is_whole_number_field_type(type) ? 0 : field->scale;
        const auto a = rounded_to_scale(sent, scale);
        const auto b = rounded_to_scale(held, scale);
        return a && b && values_equal(RecordJson(*a), RecordJson(*b));
    }
    if (type == "boolean" && held.is_boolean() && sent.is_string()) {
        const std::string low = ascii_lowered(sent.get<std::string>());
        return (low == "true" && held.get<bool>()) || (low == "false" && !held.get<bool>());
    }
    if (sent.is_string() && held.is_string()) {
        const std::string& a = sent.get_ref<const std::string&>();
        const std::string& b = held.get_ref<const std::string&>();
        if (type == "multipicklist") return picklist_set(a) == picklist_set(b);
        // Salesforce answers 18-character ids; a reference may have been sent with the 15-character form.
        if ((is_reference(field) || !field) && is_record_id_text(a) && is_record_id_text(b) &&
            id15(a) == id15(b))
            return true;
        if (a == b) return true;
        if (type == "date")
            return values_equal(normalize_field_value(sent, "date"), normalize_field_value(held, "date"));
        // Date-times come back in Salesforce's spelling ("2024-01-15T10:30:00.000+0000"), to the second.
        const RecordJson held_time = normalize_field_value(held, "datetime");
        const RecordJson sent_time = normalize_field_value(sent, "datetime");
        if (values_equal(held_time, sent_time)) return true;
        if (type == "datetime" || !field) return datetime_sheet_value_matches(held_time, sent_time);
        return values_equal(normalize_field_value(sent, type), normalize_field_value(held, type));
    }
    return values_equal(sent, held);
}

Result<std::vector<LostRecord>> read_back_updates(const SoqlRunner& soql, const std::string& object_name,
                                                  const FieldForms& fields,
                                                  const std::vector<RecordJson>& sent,
                                                  const std::vector<std::optional<RecordJson>>& before,
                                                  std::optional<std::int64_t> absent_after,
                                                  const OrgTimeReader& org_time) {
    if (!is_api_name(object_name))
        return make_app_error_owned(codes::kValidation, "Invalid object name: " + object_name);
    std::vector<LostRecord> written(sent.size());
    std::vector<std::optional<RecordJson>> found_record(sent.size());
    for (std::size_t start = 0; start < sent.size(); start += kReadBackGroup) {
        const std::size_t end = std::min(sent.size(), start + kReadBackGroup);
        const std::vector<RecordJson> group(sent.begin() + static_cast<std::ptrdiff_t>(start),
                                            sent.begin() + static_cast<std::ptrdiff_t>(end));
        QV_TRY_ASSIGN(std::vector<std::string> names, sent_fields(group));
        std::vector<std::string> ids;
        ids.reserve(group.size());
        for (const RecordJson& record : group) {
            ids.push_back(id_of(record));
            if (!is_api_name(ids.back()))
                return make_app_error(codes::kValidation, "A record sent has no usable Id");
        }
        // A group of long ids and many fields is cut further so that no query outgrows what the org reads.
        std::vector<RecordJson> found;
        for (const IdBatch& batch : split_id_batches(select_list(names), object_name, ids, kReadBackGroup,
                                                     kDiffQueryMaxEncodedBytes)) {
            QV_TRY_ASSIGN(SoqlResult answer, soql(batch.soql));
            found.insert(found.end(), std::make_move_iterator(answer.records.begin()),
                         std::make_move_iterator(answer.records.end()));
        }
        for (std::size_t i = start; i < end; ++i) {
            const std::string& id = ids[i - start];
            for (const RecordJson& record : found) {
                if (id15(id) != id15(id_of(record))) continue;
                found_record[i] = record;
                break;
            }
        }
    }
    // The clock is read after the look: what the look saw was there by then.
    const bool past = org_clock_reached(org_time, absent_after);
    for (std::size_t i = 0; i < sent.size(); ++i) {
        if (!found_record[i]) {
            if (past) written[i] = {LostOutcome::NotMade, std::nullopt, {}};
            continue;
        }
        const auto held = members_of(*found_record[i]);
        const std::vector<std::string> differ = differing_fields(sent[i], held, fields);
        if (differ.empty()) {
            written[i] = {LostOutcome::Made, id_of(*found_record[i]), {}};
            continue;
        }
        if (!past) continue;
        const RecordJson* was = i < before.size() && before[i] ? &*before[i] : nullptr;
        if (!was) {
            written[i] = {LostOutcome::NotMade, std::nullopt, {}};
            continue;
        }
        // Each field the record does not hold as sent: back at its old value (the write never landed), or at
        // a third one (someone wrote it since, whatever became of ours).
        const auto old = members_of(*was);
        std::optional<std::string> third;
        for (const std::string& name : differ) {
            const std::string low = ascii_lowered(name);
            auto now_value = held.find(low);
            auto old_value = old.find(low);
            static const RecordJson kNull;
            const RecordJson& now_json = now_value == held.end() ? kNull : *now_value->second;
            auto field = fields.find(low);
            if (old_value != old.end() &&
                held_as_sent(*old_value->second, now_json, field == fields.end() ? nullptr : &field->second))
                continue;
            third = value_words(now_json);
            break;
        }
        if (third) {
            written[i] = {LostOutcome::ChangedSince, id_of(*found_record[i]),
                          "changed in Salesforce since (now " + *third + ")"};
        } else {
            written[i] = {LostOutcome::NotMade, std::nullopt, {}};
        }
    }
    return written;
}

Result<std::vector<LostRecord>> settle_lost_creates(const SoqlRunner& soql, const std::string& object_name,
                                                    const FieldForms& fields,
                                                    const std::vector<RecordJson>& sent,
                                                    const CreatedWindow& window,
                                                    const std::set<std::string>& held_ids,
                                                    const OrgTimeReader& org_time) {
    if (!is_api_name(object_name))
        return make_app_error_owned(codes::kValidation, "Invalid object name: " + object_name);
    if (!is_api_name(window.created_by))
        return make_app_error(codes::kValidation, "The user who pushed cannot go into a query");
    std::vector<LostRecord> outcomes(sent.size());
    if (sent.empty()) return outcomes;
    QV_TRY_ASSIGN(std::vector<std::string> names, sent_fields(sent));
    const std::int64_t last = window.to + kLongestRequestSeconds;
    // The answer comes in creation order; every page of it is read, so the look is complete.
    QV_TRY_ASSIGN(SoqlResult found,
                  soql("SELECT Id, CreatedDate" + select_list(names).substr(2) + " FROM " + object_name +
                       " WHERE CreatedById = '" + window.created_by +
                       "' AND CreatedDate >= " + format_utc_seconds(window.from) +
                       " AND CreatedDate <= " + format_utc_seconds(last) + " ORDER BY CreatedDate, Id"));
    const bool past = window.on_org_clock && org_clock_reached(org_time, last + 1);

    std::vector<std::string> ids;
    std::vector<std::map<std::string, const RecordJson*>> held;
    std::vector<bool> in_window;
    for (const RecordJson& record : found.records) {
        std::string id = id_of(record);
        if (id.empty() || held_ids.count(id15(id))) continue;
        const auto created = created_seconds(record);
        ids.push_back(std::move(id));
        held.push_back(members_of(record));
        // A record whose time cannot be read may still be this request's: it is a candidate at most.
        in_window.push_back(window.on_org_clock && created && *created <= window.to);
    }
    const std::size_t n = sent.size(), m = ids.size();
    std::vector<std::vector<std::vector<std::string>>> differ(n, std::vector<std::vector<std::string>>(m));
    std::vector<std::vector<bool>> holds(n, std::vector<bool>(m, false));
    std::vector<std::size_t> wanted_by(m, 0);
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t k = 0; k < m; ++k) {
            differ[i][k] = differing_fields(sent[i], held[k], fields);
            if ((holds[i][k] = in_window[k] && differ[i][k].empty())) ++wanted_by[k];
        }
    }

    std::vector<bool> claimed(m, false);
    // The whole request made at once: one unbroken run of records agreeing record by record.
    std::optional<std::size_t> run;
    std::size_t runs = 0;
    for (std::size_t s = 0; s + n <= m; ++s) {
        bool all = true;
        for (std::size_t i = 0; i < n && all; ++i)
            all = holds[i][s + i];
        if (all && runs++ == 0) run = s;
    }
    if (runs == 1) {
        for (std::size_t i = 0; i < n; ++i)
            outcomes[i] = {LostOutcome::Made, ids[*run + i], {}};
        return outcomes;
    }
    for (std::size_t i = 0; i < n; ++i) {
        std::optional<std::size_t> first;
        std::size_t count = 0;
        for (std::size_t k = 0; k < m; ++k) {
            if (!holds[i][k]) continue;
            if (count++ == 0) first = k;
        }
        if (count == 1 && wanted_by[*first] == 1) {
            outcomes[i] = {LostOutcome::Made, ids[*first], {}};
            claimed[*first] = true;
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (outcomes[i].outcome == LostOutcome::Made) continue;
        // The closest candidate among the records no row of this request was proven to be.
        std::optional<std::size_t> best;
        int best_rank = 0;
        for (std::size_t k = 0; k < m; ++k) {
            if (claimed[k]) continue;
            const bool equal = differ[i][k].empty();
            const int rank = equal && in_window[k] ? 0 : equal ? 1 : 2;
            if (!best || rank < best_rank ||
                (rank == 2 && best_rank == 2 && differ[i][k].size() < differ[i][*best].size())) {
                best = k;
                best_rank = rank;
            }
        }
        if (!best) {
            outcomes[i] = past ? LostRecord{LostOutcome::NotMade, std::nullopt, {}} : LostRecord{};
            continue;
        }
        std::string words = "may already be in Salesforce as " + ids[*best];
        if (best_rank == 1 && window.on_org_clock) words += " (made after the answer was given up)";
        if (best_rank == 2) words += " " + differ_words(differ[i][*best]);
        outcomes[i] = {LostOutcome::NotConfirmed, ids[*best], std::move(words)};
    }
    return outcomes;
}

}  // namespace quorvel
