// The review's marks from what earlier pushes of a file sent: which earlier create marks which new row.
#include "sync/ledger_marks.h"

#include "push_rows.h"
#include "sync/unconfirmed_writes.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

EarlierCreate create(const char* sync_id, std::int64_t at, std::uint64_t row, const char* values,
                     bool success, std::optional<std::string> code,
                     std::optional<std::string> id = std::nullopt,
                     std::optional<std::string> candidate = std::nullopt) {
    EarlierCreate c;
    c.sync_id = sync_id;
    c.started_at = at;
    c.row.result.row_number = row;
    c.row.result.operation = "insert";
    c.row.result.success = success;
    c.row.result.error_code = std::move(code);
    c.row.result.id = std::move(id);
    c.row.sent.values_sent = values;
    c.row.candidate_id = std::move(candidate);
    return c;
}

std::vector<std::string> texts(const std::vector<LedgerMark>& marks) {
    std::vector<std::string> out;
    for (const LedgerMark& m : marks)
        out.push_back(std::to_string(m.row_number) + " " + m.kind + " " + m.sync_id + " " + m.message);
    return out;
}

TEST(LedgerMarksTest, EachEarlierCreateMarksOneRowAndAMadeOneWins) {
    DiffResult diff;
    diff.rows = {new_row(2, {{"Name", "Acme"}}), new_row(3, {{"Name", "Globex"}}),
                 new_row(4, {{"Name", "Hooli"}}), new_row(5, {{"Name", "Initech"}}),
                 new_row(6, {{"Name", "Umbrella"}, {"NumberOfEmployees", 50.0}})};
    DiffRow changed;
    changed.row_number = 7;
    changed.status = RowStatus::Modified;
    changed.id = "001X";
    diff.rows.push_back(changed);
    const std::vector<EarlierCreate> creates = {
        // Oldest first: a lost answer on row 2, then the same row made by a later push.
        create("s1", 1773657000, 2, R"({"Name":"Acme"})", false, kNotConfirmedCode),
        create("s2", 1773660600, 2, R"({"Name":"Acme"})", true, std::nullopt, "001A"),
        create("s1", 1773657000, 3, R"({"Name":"Globex"})", false, kNotConfirmedCode, std::nullopt, "001G"),
        // Settled as not made, refused, or set aside: they mark nothing.
        create("s1", 1773657000, 4, R"({"Name":"Hooli"})", false, kNotSavedCode),
        create("s1", 1773657000, 5, R"({"Name":"Initech"})", false, std::string("REQUIRED_FIELD_MISSING")),
        create("s1", 1773657000, 5, R"({"Name":"Initech"})", false, kSetAsideCode),
        // The same values whatever the number's spelling; another row's values never.
        create("s1", 1773657000, 6, R"({"Name":"Umbrella","NumberOfEmployees":50})", true, std::nullopt,
               "001U"),
        create("s1", 1773657000, 7, R"({"Name":"Other"})", true, std::nullopt, "001O"),
    };
    EXPECT_EQ(
        texts(ledger_marks_for(diff, creates)),
        (std::vector<std::string>{
            "2 created s2 created by the push of 2026-03-16 11:30 UTC as 001A",
            "3 may_exist s1 may already be in Salesforce (push of 2026-03-16 10:30 UTC), perhaps as 001G",
            "6 created s1 created by the push of 2026-03-16 10:30 UTC as 001U",
        }));
    EXPECT_TRUE(ledger_marks_for(diff, {}).empty());
}

}  // namespace
}  // namespace quorvel
