// Serves "SELECT ... FROM X WHERE Id IN ('a', 'b', ...)" on a fake org from a table of records: each
// query answers the stored records its literals name, in the order named, with the selected members only.
// Records every query's select list and ids; replies can be kept for a repeated query (a warm org).
#pragma once

#include "support/fake_salesforce.h"

#include <nlohmann/json.hpp>

#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace quorvel::testing {

struct IdQuery {
    std::string soql;    // as sent
    std::string select;  // the text between SELECT and FROM
    std::string object;
    std::vector<std::string> ids;  // the literals, unescaped
    bool parsed = false;
};

inline IdQuery parse_id_query(const std::string& soql) {
    IdQuery out;
    out.soql = soql;
    const std::string select_kw = "SELECT ", from_kw = " FROM ", in_kw = " WHERE Id IN (";
    size_t from = soql.find(from_kw);
    size_t in = soql.find(in_kw);
    if (soql.rfind(select_kw, 0) != 0 || from == std::string::npos || in == std::string::npos) return out;
    out.select = soql.substr(select_kw.size(), from - select_kw.size());
    out.object = soql.substr(from + from_kw.size(), in - from - from_kw.size());
    size_t i = in + in_kw.size();
    while (i < soql.size() && soql[i] == '\'') {
        std::string literal;
        ++i;
        while (i < soql.size() && soql[i] != '\'') {
            if (soql[i] == '\\' && i + 1 < soql.size()) ++i;
            literal.push_back(soql[i++]);
        }
        if (i >= soql.size()) return out;
        ++i;
        out.ids.push_back(std::move(literal));
        if (soql.compare(i, 2, ", ") == 0) i += 2;
    }
    out.parsed = i + 1 == soql.size() && soql[i] == ')';
    return out;
}

class FakeRecordTable {
  public:
    // Installs the query route on `org`; the table must outlive the org's use of it.
    void serve(FakeSalesforceOrg& org, const std::string& object) {
        object_ = object;
        org.on("GET", "/services/data/v62.0/query", [this](const RecordedRequest& request) {
            return answer(request.params.count("q") ? request.params.at("q") : std::string());
        });
    }

    void put(nlohmann::json record) {
        std::string id = record.at("Id").get<std::string>();
        std::lock_guard lock(mutex_);
        records_[id] = std::move(record);
    }

    void set_keep_replies(bool keep) { keep_replies_ = keep; }

    std::vector<IdQuery> queries() const {
        std::lock_guard lock(mutex_);
        return queries_;
    }

    // The reply to one query, for a route that wraps the table's own.
    FakeReply answer(const std::string& soql) {
        std::lock_guard lock(mutex_);
        if (keep_replies_) {
            auto kept = replies_.find(soql);
            if (kept != replies_.end()) return kept->second;
        }
        IdQuery query = parse_id_query(soql);
        queries_.push_back(query);
        if (!query.parsed || query.object != object_)
            return {400, R"([{"message":"unexpected query","errorCode":"MALFORMED_QUERY"}])"};
        std::vector<std::string> fields;
        for (size_t start = 0;;) {
            size_t comma = query.select.find(", ", start);
            fields.push_back(query.select.substr(start, comma - start));
            if (comma == std::string::npos) break;
            start = comma + 2;
        }
        nlohmann::json records = nlohmann::json::array();
        for (const std::string& id : query.ids) {
            auto found = records_.find(id);
            if (found == records_.end()) continue;
            nlohmann::json record = {{"attributes", {{"type", object_}}}};
            for (const std::string& field : fields)
                record[field] = found->second.contains(field) ? found->second[field] : nlohmann::json();
            records.push_back(std::move(record));
        }
        nlohmann::json page = {
            {"totalSize", records.size()}, {"done", true}, {"records", std::move(records)}};
        FakeReply reply{200, page.dump()};
        if (keep_replies_) replies_[soql] = reply;
        return reply;
    }

  private:
    mutable std::mutex mutex_;
    std::string object_;
    std::unordered_map<std::string, nlohmann::json> records_;
    std::vector<IdQuery> queries_;
    bool keep_replies_ = false;
    std::unordered_map<std::string, FakeReply> replies_;
};

}  // namespace quorvel::testing
