// The fixture of the lost-answer tests: a loopback org that keeps what it is written (RecordKeepingOrg)
// behind the real push and client, and the steps a user takes after a push (review the file again, look
// again from History).
#pragma once

#include "core/sqlite.h"
#include "db/app_database.h"
#include "push_rows.h"
#include "salesforce/rest_api.h"
#include "support/fake_org_connection.h"
#include "support/record_keeping_org.h"
#include "support/temp_dir.h"
#include "sync/ledger_marks.h"
#include "sync/lost_settling.h"
#include "sync/push_ledger.h"
#include "sync/set_aside_marks.h"
#include "sync/sync_history.h"
#include "sync/sync_push.h"

#include <gtest/gtest.h>

#include <chrono>

namespace quorvel::testing {

const std::string kUser = "005000000000001AAA";
const std::string kColleague = "005000000000002AAA";
const std::string kComposite = "/services/data/v62.0/composite/sobjects/";
const std::string kFile = "/data/accounts.csv";

class LostReplyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto conn = open_app_database(dir_.path());
        ASSERT_TRUE(conn.ok()) << conn.error().message;
        db_ = DbHandle(std::move(conn).value());
        env_ = connect_fake_org(org_, db_, "c1");
        kept_.define("Account", {{"Name", "string"},
                                 {"AnnualRevenue", "currency", 2},
                                 {"ParentId", "reference"},
                                 {"NumberOfEmployees", "int"}});
        kept_.define("Task", {{"Subject", "string"}});
    }

    DiffResult diff(std::string object_name, std::vector<DiffRow> rows) {
        DiffResult d;
        d.object_name = std::move(object_name);
        d.connection_id = "c1";
        d.rows = std::move(rows);
        d.total_rows = d.rows.size();
        return d;
    }

    // The file reviewed again: its new rows marked by what the ledger knows.
    DiffResult reviewed(DiffResult d, const std::string& file = kFile) {
        EXPECT_TRUE(apply_ledger_marks(db_, file, d).ok());
        auto creates = earlier_creates_of_file(db_, d.connection_id, d.object_name, file);
        EXPECT_TRUE(creates.ok() && add_set_aside_marks(db_, *creates, d).ok());
        return d;
    }

    SyncResult push(DiffResult d, const std::string& file = kFile,
                    std::optional<std::set<std::uint64_t>> selection = std::nullopt) {
        auto result = run_sync_push(env_, db_, std::move(d), file, std::move(selection));
        EXPECT_TRUE(result.ok()) << result.error().message;
        return result.ok() ? *result : SyncResult{};
    }

    SyncHistoryEntry history(const std::string& sync_id) {
        auto entries = list_sync_history(db_, -1);
        EXPECT_TRUE(entries.ok());
        for (const SyncHistoryEntry& entry : *entries)
            if (entry.id == sync_id) return entry;
        ADD_FAILURE() << "no run " << sync_id;
        return {};
    }

    const SyncRecordResult& result_of(const SyncResult& r, std::uint64_t row) {
        for (const SyncRecordResult& result : r.results)
            if (result.row_number == row) return result;
        ADD_FAILURE() << "no result for row " << row;
        static const SyncRecordResult none;
        return none;
    }

    void exec(const std::string& sql) {
        auto guard = lock_db(db_);
        ASSERT_TRUE(db_execute(*guard, sql).ok()) << sql;
    }

    // Looks at run `sync_id` again, as History's Look again does.
    Result<SettleCounts> look_again(const std::string& sync_id) {
        looked_at_ = env_.now();
        return recheck_sync_run(lost_write_org(env_, db_, "c1"), db_, sync_id, looked_at_);
    }

    // Lets the org's clock run on past the longest time a request may run, so a look may tell absence.
    void let_requests_end() {
        clock_offset_ += std::chrono::seconds(kLongestRequestSeconds + 60);
        org_.set_clock_offset(clock_offset_);
    }
    void set_org_clock(std::chrono::seconds offset) {
        clock_offset_ = offset;
        org_.set_clock_offset(offset);
    }

    TempDir dir_;
    std::chrono::seconds clock_offset_{0};
    std::int64_t looked_at_ = 0;
    DbHandle db_;
    FakeSalesforceOrg org_;
    RecordKeepingOrg kept_{org_, kUser};
    SalesforceEnv env_;
};

}  // namespace quorvel::testing
