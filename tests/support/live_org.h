// A loopback org for live-sheet tests whose records change between calls: queries are answered from a
// table of records and composite updates and creates are applied to it, so a push is seen by the next
// review. With the Opportunity description the live-sheet tests share.
#pragma once

#include "support/fake_salesforce.h"
#include "sync/fake_records.h"

#include <nlohmann/json.hpp>

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::testing {

// A table of records behind every query: "WHERE Id IN (...)" queries get the records named, any other
// query every record, both with the selected fields only. Composite updates and creates change it.
class LiveOrg {
  public:
    // Both handlers capture this, so the object must stay alive and in place for as long as the
    // org may still pass them a request.
    LiveOrg(FakeSalesforceOrg& org, std::string object) : object_(std::move(object)) {
        org.on("GET", "/services/data/v62.0/query", [this](const RecordedRequest& r) {
            return answer(r.params.count("q") ? r.params.at("q") : std::string());
        });
        for (const char* method : {"PATCH", "POST"})
            org.on(method, "/services/data/v62.0/composite/sobjects/",
                   [this](const RecordedRequest& r) { return write(r); });
    }
    // Replacing a record that is already there keeps its place in order_; only a new Id is
    // appended, so no record is listed twice. The record must carry an Id, as at() throws without
    // one.
    void put(nlohmann::json record) {
        std::lock_guard lock(mutex_);
        const std::string id = record.at("Id");
        if (!records_.count(id)) order_.push_back(id);
        records_[id] = std::move(record);
    }
    // Adds the field if the record lacks it, but throws for an unknown Id instead of creating a
    // record.
    void set(const std::string& id, const std::string& field, nlohmann::json value) {
        std::lock_guard lock(mutex_);
        records_.at(id)[field] = std::move(value);
    }
    // Returns a copy taken under the lock, so a later write doesn't change what the test holds.
    nlohmann::json get(const std::string& id) {
        std::lock_guard lock(mutex_);
        return records_.at(id);
    }

  private:
    FakeReply answer(const std::string& soql) {
        std::lock_guard lock(mutex_);
        IdQuery query = parse_id_query(soql);
        std::vector<std::string> ids = query.ids;
        std::string select = query.select;
        // For any other query the field list is cut out by hand: 7 is the length of "SELECT ".
        // "SELECT Id, Name FROM Opportunity" has " FROM " at 15, so the 8 characters from 7 give
        // "Id, Name".
        if (!query.parsed) {
            const auto from = soql.find(" FROM ");
            select = soql.substr(7, from - 7);
            ids = order_;
        }
        std::vector<std::string> fields;
        for (std::size_t start = 0;;) {
            // After the last comma find gives npos, and substr cuts the oversized count down to
            // the end of the string. "Id, Name" thus gives "Id", then " Name", which is trimmed to
            // "Name".
            std::size_t comma = select.find(',', start);
            std::string field = select.substr(start, comma - start);
            field.erase(0, field.find_first_not_of(' '));
            field.erase(field.find_last_not_of(' ') + 1);
            fields.push_back(field);
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
        nlohmann::json records = nlohmann::json::array();
        for (const std::string& id : ids) {
            auto found = records_.find(id);
            // A named Id without a record is left out, so totalSize counts the records found and
            // not the Ids asked for.
            if (found == records_.end()) continue;
            // A selected field the record doesn't have is still returned, as null.
            nlohmann::json record = {{"attributes", {{"type", object_}}}};
            for (const std::string& field : fields)
                record[field] = found->second.contains(field) ? found->second[field] : nlohmann::json();
            records.push_back(std::move(record));
        }
        return {200,
                nlohmann::json{{"totalSize", records.size()}, {"done", true}, {"records", records}}.dump()};
    }
    FakeReply write(const RecordedRequest& request) {
        std::lock_guard lock(mutex_);
        nlohmann::json results = nlohmann::json::array();
        const nlohmann::json body = nlohmann::json::parse(request.body);
        // Each record is a copy of the one in the body, so the attributes entry can be dropped
        // before the rest is stored as fields.
        for (auto record : body.at("records")) {
            record.erase("attributes");
            std::string id;
            if (request.method == "PATCH") {
                id = record.at("Id");
                // Only the fields sent are overwritten; the others keep their values.
                for (auto& [field, value] : record.items())
                    records_[id][field] = value;
            } else {
                const std::string n = std::to_string(++created_);
                // Pads the counter to nine digits for an 18-character Id: the first create gives
                // "006NEW000000001AAA".
                id = "006NEW" + std::string(9 - n.size(), '0') + n + "AAA";
                record["Id"] = id;
                records_[id] = record;
                // Without this the new record would be missing from queries that name no Ids.
                order_.push_back(id);
            }
            // Results follow the order of the request's records, and each one reports success.
            results.push_back({{"id", id}, {"success", true}, {"errors", nlohmann::json::array()}});
        }
        return {200, results.dump()};
    }

    std::mutex mutex_;
    std::string object_;
    std::map<std::string, nlohmann::json> records_;
    // Ids in the order they were added, since records_ sorts by Id.
    std::vector<std::string> order_;
    int created_ = 0;
};

inline nlohmann::json opportunity_describe() {
    auto field = [](const char* name, const char* type, bool writable, bool nillable,
                    nlohmann::json extra = nlohmann::json::object()) {
        // A string_view makes the comparisons below compare text and not pointers.
        const std::string_view kind = type;
        const int length = kind == "id" ? 18 : (kind == "string" || kind == "picklist") ? 255 : 0;
        nlohmann::json f = {{"name", name},           {"label", name},          {"type", type},
                            {"filterable", true},     {"sortable", true},       {"nillable", nillable},
                            {"updateable", writable}, {"createable", writable}, {"length", length}};
        // Keys in extra are added to the common ones, or replace them where the names match.
        f.update(extra);
        return f;
    };
    // One inactive value stands beside the active ones, so both kinds of stage can be tested.
    nlohmann::json stages = {{"picklistValues",
                              {{{"value", "Prospecting"}, {"active", true}},
                               {{"value", "Closed Won"}, {"active", true}},
                               {{"value", "Dormant"}, {"active", false}}}}};
    return {{"name", "Opportunity"},
            {"label", "Opportunity"},
            {"labelPlural", "Opportunities"},
            {"queryable", true},
            {"fields",
             {field("Id", "id", false, false), field("Name", "string", true, false),
              field("StageName", "picklist", true, true, stages), field("Amount", "currency", true, true),
              field("CloseDate", "date", true, true)}}};
}

}  // namespace quorvel::testing
