// The world of the live-sheet tests: a migrated database, a loopback fake org whose records the tests
// change between calls (queries answered from a table, composite writes applied to it), the fake office
// host, and a Documents folder of their own.
#pragma once

#include "core/sqlite.h"
#include "db/app_database.h"
#include "excel_live/live_pull.h"
#include "excel_live/live_review.h"
#include "support/calc_host.h"
#include "support/fake_org_connection.h"
#include "support/temp_dir.h"
#include "sync/fake_records.h"

#include <gtest/gtest.h>

#include <mutex>

namespace quorvel::testing {

// A table of records behind every query: "WHERE Id IN (...)" queries get the records named, any other
// query every record, both with the selected fields only. Composite updates and creates change it.
class LiveOrg {
  public:
    LiveOrg(FakeSalesforceOrg& org, std::string object) : object_(std::move(object)) {
        org.on("GET", "/services/data/v62.0/query", [this](const RecordedRequest& r) {
            return answer(r.params.count("q") ? r.params.at("q") : std::string());
        });
        for (const char* method : {"PATCH", "POST"})
            org.on(method, "/services/data/v62.0/composite/sobjects/",
                   [this](const RecordedRequest& r) { return write(r); });
    }
    void put(nlohmann::json record) {
        std::lock_guard lock(mutex_);
        const std::string id = record.at("Id");
        if (!records_.count(id)) order_.push_back(id);
        records_[id] = std::move(record);
    }
    void set(const std::string& id, const std::string& field, nlohmann::json value) {
        std::lock_guard lock(mutex_);
        records_.at(id)[field] = std::move(value);
    }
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
        if (!query.parsed) {
            const auto from = soql.find(" FROM ");
            select = soql.substr(7, from - 7);
            ids = order_;
        }
        std::vector<std::string> fields;
        for (std::size_t start = 0;;) {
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
            if (found == records_.end()) continue;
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
        for (auto record : body.at("records")) {
            record.erase("attributes");
            std::string id;
            if (request.method == "PATCH") {
                id = record.at("Id");
                for (auto& [field, value] : record.items())
                    records_[id][field] = value;
            } else {
                const std::string n = std::to_string(++created_);
                id = "006NEW" + std::string(9 - n.size(), '0') + n + "AAA";
                record["Id"] = id;
                records_[id] = record;
                order_.push_back(id);
            }
            results.push_back({{"id", id}, {"success", true}, {"errors", nlohmann::json::array()}});
        }
        return {200, results.dump()};
    }

    std::mutex mutex_;
    std::string object_;
    std::map<std::string, nlohmann::json> records_;
    std::vector<std::string> order_;
    int created_ = 0;
};

inline nlohmann::json opportunity_describe() {
    auto field = [](const char* name, const char* type, bool writable, bool nillable,
                    nlohmann::json extra = nlohmann::json::object()) {
        nlohmann::json f = {{"name", name},           {"label", name},         {"type", type},
                            {"filterable", true},     {"sortable", true},      {"nillable", nillable},
                            {"updateable", writable}, {"createable", writable}};
        f.update(extra);
        return f;
    };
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

inline const std::string kOpp1 = "006000000000001AAA";
inline const std::string kOpp2 = "006000000000002AAA";
inline const std::string kOpp3 = "006000000000003AAA";

class LiveSheetTest : public ::testing::Test {
  protected:
    LiveSheetTest() : records_(org_, "Opportunity") {
        auto conn = open_app_database(data_.path());
        EXPECT_TRUE(conn.ok());
        db_ = DbHandle(std::move(conn).value());
        sf_ = connect_fake_org(org_, db_, "c1");
        org_.set_describe("Opportunity", opportunity_describe());
        records_.put({{"Id", kOpp1},
                      {"Name", "Acme"},
                      {"StageName", "Prospecting"},
                      {"Amount", 100},
                      {"CloseDate", "2026-03-01"}});
        records_.put({{"Id", kOpp2},
                      {"Name", "Globex"},
                      {"StageName", "Prospecting"},
                      {"Amount", 200},
                      {"CloseDate", "2026-04-01"}});
        records_.put({{"Id", kOpp3},
                      {"Name", "Initech"},
                      {"StageName", "Closed Won"},
                      {"Amount", 300},
                      {"CloseDate", nullptr}});
        host_.seed(BridgeJson::parse(R"({"running": true, "workbooks": []})"));
        call_ = [this](const std::string& op, const BridgeJson& in) { return host_.run(op, in); };
    }

    LiveSheetEnv env() const { return {sf_, call_}; }
    LivePullEnv pull_env(std::chrono::milliseconds limit = std::chrono::milliseconds(3000)) const {
        return {sf_,
                call_,
                [this]() -> Result<std::filesystem::path> { return documents_.path(); },
                {limit, std::chrono::milliseconds(50)}};
    }
    // Pulls the deals and remembers the workbook and sheet.
    LivePullResult pull(
        const std::string& soql = "SELECT Name, StageName, Amount, CloseDate FROM Opportunity") {
        auto pulled = excel_live_pull(pull_env(), db_, "c1", soql, std::nullopt);
        EXPECT_TRUE(pulled.ok()) << pulled.error().message;
        if (!pulled.ok()) return {};
        workbook_ = pulled->workbook;
        sheet_ = pulled->sheet;
        return *pulled;
    }
    Result<DiffResult> review() {
        return excel_live_diff(env(), db_, workbook_, sheet_, "c1", "Opportunity");
    }
    // The user's edit, played before the next bridge call.
    void edit(const std::string& address, BridgeJson value) {
        acts_.push_back(
            {{"act", "edit"}, {"workbook", workbook_}, {"sheet", sheet_}, {"a", address}, {"v", value}});
        host_.script_acts(acts_);
    }
    void acted() { acts_ = BridgeJson::array(); }
    BridgeJson rows_of(const std::string& sheet) {
        acted();
        return host_.inspect({{"workbook", workbook_}, {"sheet", sheet}})["rows"];
    }
    BridgeJson fills_of(const std::vector<std::string>& cells) {
        acted();
        return host_.inspect({{"workbook", workbook_}, {"sheet", sheet_}, {"cells", cells}})["fills"];
    }
    // The ops of the calls since the last mark.
    std::vector<std::string> ops_since_mark() {
        std::vector<std::string> out;
        auto all = host_.calls();
        for (std::size_t i = mark_; i < all.size(); ++i)
            out.push_back(all[i].substr(0, all[i].find(' ')));
        mark_ = all.size();
        return out;
    }
    std::string column(const char* column_name, const std::string& snapshot_id) {
        std::string out;
        auto guard = lock_db(db_);
        (void)db_query(*guard, std::string("SELECT ") + column_name + " FROM live_snapshots WHERE id = ?1",
                       {snapshot_id}, [&](Statement& s) { out = s.column_text(0); });
        return out;
    }

    TempDir data_;
    TempDir documents_;
    DbHandle db_;
    FakeSalesforceOrg org_;
    LiveOrg records_;
    SalesforceEnv sf_;
    FakeCalcHost host_;
    BridgeCall call_;
    std::string workbook_, sheet_;
    BridgeJson acts_ = BridgeJson::array();
    std::size_t mark_ = 0;
};

}  // namespace quorvel::testing
