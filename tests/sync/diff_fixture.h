// The review tests' org: an Account describe with a field of every kind the review treats apart, one
// record (Acme) served by a fake record table, and a file builder.
#pragma once

#include "salesforce/fixture.h"
#include "sync/diff_engine.h"
#include "sync/fake_records.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace quorvel::diff_testing {

using nlohmann::json;
using testing::FakeRecordTable;
using testing::SalesforceTest;

// A describe field as Salesforce writes it, "length" included: 18 for ids, 255 for texts and picklists, 0
// for the types without a limit (`extra` may set another).
inline json field(const std::string& name, const std::string& label, const std::string& type, bool updateable,
                  bool createable, bool nillable = true, json extra = json::object()) {
    const int length = type == "id" ? 18 : (type == "string" || type == "picklist") ? 255 : 0;
    json out = {{"name", name},
                {"label", label},
                {"type", type},
                {"filterable", true},
                {"sortable", true},
                {"nillable", nillable},
                {"updateable", updateable},
                {"createable", createable},
                {"length", length}};
    out.update(extra);
    return out;
}

inline json account_describe() {
    json picklist = {
        {"restrictedPicklist", true},
        {"picklistValues",
         {{{"value", "Technology"}}, {{"value", "Finance"}}, {{"value", "Legacy"}, {"active", false}}}}};
    return {{"name", "Account"},
            {"label", "Account"},
            {"queryable", true},
            {"fields",
             {field("Id", "Account ID", "id", false, false, false),
              field("Name", "Account Name", "string", true, true, false),
              field("Industry", "Industry", "picklist", true, true, true, picklist),
              field("AnnualRevenue", "Annual Revenue", "currency", true, true),
              field("Active__c", "Active", "boolean", true, true, false),
              field("CloseDate__c", "Close Date", "date", true, true),
              field("LastContact__c", "Last Contact", "datetime", true, true),
              field("ExternalKey__c", "External Key", "string", false, true),
              field("Score__c", "Score", "double", true, false),
              field("Region__c", "Region", "string", true, true, false, {{"length", 10}}),
              field("Notes__c", "Notes", "textarea", true, true, true, {{"length", 0}}),
              field("Rating__c", "Rating", "string", true, true, false, {{"defaultedOnCreate", true}}),
              field("Formula__c", "Formula", "string", false, false),
              field("BillingAddress", "Billing Address", "address", true, true)}}};
}

inline const std::string kAcme = "001000000000001AAA";

inline json acme() {
    return {{"Id", kAcme},
            {"Name", "Acme"},
            {"Industry", "Technology"},
            {"AnnualRevenue", 1000},
            {"Active__c", true},
            {"CloseDate__c", "2024-01-31"},
            {"LastContact__c", "2024-01-15T10:30:00.000+0000"},
            {"ExternalKey__c", "K1"},
            {"Score__c", 5},
            {"Region__c", "EU"}};
}

inline ImportedFile file_of(std::vector<std::string> columns, std::vector<json> rows) {
    ImportedFile file;
    file.columns = std::move(columns);
    file.rows = std::move(rows);
    file.row_count = file.rows.size();
    file.format = "csv";
    return file;
}

// Short ids: 500 of them in one query stay inside the loopback server's 8,192-byte request line.
inline std::string record_id(size_t n) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "r%04zu", n);
    return buffer;
}

class DiffEngineTest : public SalesforceTest {
  protected:
    void SetUp() override {
        SalesforceTest::SetUp();
        connect();
        org_.set_describe("Account", account_describe());
        table_.serve(org_, "Account");
        table_.put(acme());
    }

    Result<DiffResult> diff(const ImportedFile& file, const BaseSnapshot* base = nullptr) {
        return diff_against_salesforce(env_, db_, id_, "Account", file, base);
    }

    DiffRow one_row(const ImportedFile& file, const BaseSnapshot* base = nullptr) {
        auto result = diff(file, base);
        EXPECT_TRUE(result.ok()) << result.error().message;
        if (!result.ok() || result->rows.size() != 1) return {};
        return result->rows[0];
    }

    FakeRecordTable table_;
};

}  // namespace quorvel::diff_testing
