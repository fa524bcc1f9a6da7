// Proposed cell edits: the matching of a query's rows and columns to the sheet as one table of cases,
// the cell limit, the change request, a proposal from scripted SQL over the fake office, and the apply
// step's checks against the sheet as it is then, ending with nothing to write and no bridge call.
#include "excel_live/sheet_edit.h"
#include "support/calc_host.h"
#include "support/fake_model_calls.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using testing::assistant_script;
using testing::scripted_model_source;

const Grid kDeals = to_grid(nlohmann::json::parse(R"([
    ["Id", "Name", "StageName", "Amount", "Won", "Notes", " Owner "],
    ["006A", "Acme", "Prospecting", 1000, false, "x"],
    ["006B", 42, "Prospecting", 5, true, null],
    [" 006C ", "Initech", "Closed Won", 300, false, "y"],
    ["006D", "Umbrella", "Prospecting", null, false, ""],
    ["006D", "Umbrella 2", "Qualification", 7, false, "z"]])"));

GeneratedQuery query(std::vector<std::string> columns, std::vector<std::vector<std::string>> rows) {
    GeneratedQuery q;
    q.sql = "SELECT ...";
    q.columns = std::move(columns);
    q.rows = std::move(rows);
    return q;
}

// "addr label field old>new" per change, then "records=N ignored=a,b".
std::string summary(const EditProposal& p) {
    std::string out;
    for (const ProposedCell& c : p.changes)
        out += c.addr + " " + (c.label ? *c.label : "-") + " " + c.field + " " + c.old_value.dump() + ">" +
               c.new_value.dump() + "; ";
    out += "records=" + std::to_string(p.records) + " ignored=";
    for (std::size_t i = 0; i < p.ignored_columns.size(); ++i)
        out += (i ? "," : "") + p.ignored_columns[i];
    return out;
}

struct MatchCase {
    const char* what;
    std::vector<std::string> columns;
    std::vector<std::vector<std::string>> rows;
    const char* expected;
};

TEST(MatchEditQueryTest, RowsByIdColumnsByHeadingCellsThatWouldChange) {
    // clang-format off
    const std::vector<MatchCase> cases = {
        {"a record twice counts once, from its first row", {"Id", "StageName"}, {{"006A", "Closed Lost"}, {"006A", "Closed Won"}}, R"(C2 Acme StageName "Prospecting">"Closed Lost"; records=1 ignored=)"},
        {"columns pair ignoring case, the label is text only", {"id", "stagename"}, {{" 006B ", "Closed Lost"}}, R"(C3 - StageName "Prospecting">"Closed Lost"; records=1 ignored=)"},
        {"a sheet Id with spaces never matches", {"Id", "StageName"}, {{"006C", "Lost"}}, "records=0 ignored="},
        {"a blank result clears the cell", {"Id", "Notes"}, {{"006A", "  "}}, "F2 Acme Notes \"x\">null; records=1 ignored="},
        {"an empty cell is not cleared again", {"Id", "Notes"}, {{"006B", ""}}, "records=1 ignored="},
        {"1,000 is text, not a number", {"Id", "Amount"}, {{"006A", "1,000"}}, "D2 Acme Amount 1000>\"1,000\"; records=1 ignored="},
        {"5.0 equals 5", {"Id", "Amount"}, {{"006B", "5.0"}}, "records=1 ignored="},
        {"an exponent reads as a number", {"Id", "Amount"}, {{"006B", "5e1"}}, "D3 - Amount 5>50.0; records=1 ignored="},
        {"infinity stays text", {"Id", "Amount"}, {{"006B", "inf"}}, "D3 - Amount 5>\"inf\"; records=1 ignored="},
        {"TRUE equals true", {"Id", "Won"}, {{"006B", "TRUE"}}, "records=1 ignored="},
        {"yes is proposed as text", {"Id", "Won"}, {{"006B", "yes"}}, "E3 - Won true>\"yes\"; records=1 ignored="},
        {"two rows with one Id: the lower wins", {"Id", "StageName"}, {{"006D", "Closed Lost"}}, R"(C6 Umbrella 2 StageName "Qualification">"Closed Lost"; records=1 ignored=)"},
        {"unknown and Id columns are left out", {"Id", "Bogus", "ID", "Notes"}, {{"006A", "b", "006Z", "new"}}, "F2 Acme Notes \"x\">\"new\"; records=1 ignored=Bogus,ID"},
        {"a short row proposes nothing for its Id alone", {"Notes", "Id"}, {{"gone"}}, "records=0 ignored="},
        {"a short row clears what it lacks", {"Id", "Notes"}, {{"006A"}}, "F2 Acme Notes \"x\">null; records=1 ignored="},
        {"no rows, nothing to change", {"Id", "StageName"}, {}, "records=0 ignored="},
        {"a number in the label column is no label", {"Id", "Name"}, {{"006B", "Renamed"}}, "B3 - Name 42>\"Renamed\"; records=1 ignored="},
        {"a cell past the row's end is null", {"Id", "owner"}, {{"006A", "Me"}}, "G2 Acme Owner null>\"Me\"; records=1 ignored="},
    };
    // clang-format on
    for (const MatchCase& c : cases) {
        auto proposal = match_edit_query(kDeals, query(c.columns, c.rows));
        ASSERT_TRUE(proposal.ok()) << c.what << ": " << proposal.error().message;
        EXPECT_EQ(summary(*proposal), c.expected) << c.what;
    }
}

TEST(MatchEditQueryTest, RefusalsAndTheCellLimit) {
    auto no_query_id = match_edit_query(kDeals, query({"Name", "StageName"}, {{"Acme", "Lost"}}));
    ASSERT_FALSE(no_query_id.ok());
    EXPECT_EQ(no_query_id.error().message,
              "The model did not say which rows to change. Try naming the records more plainly.");
    auto no_sheet_id = match_edit_query(to_grid(nlohmann::json::parse(R"([["Key", "Name"], ["1", "a"]])")),
                                        query({"Id", "Name"}, {{"1", "b"}}));
    ASSERT_FALSE(no_sheet_id.ok());
    EXPECT_EQ(no_sheet_id.error().message, "This sheet has no Id column, so edits cannot be matched to rows");

    for (std::size_t n : {std::size_t{5000}, std::size_t{5001}}) {
        Grid grid = to_grid(nlohmann::json::parse(R"([["Id", "Stage"]])"));
        GeneratedQuery q = query({"Id", "Stage"}, {});
        for (std::size_t i = 0; i < n; ++i) {
            grid.push_back({"id" + std::to_string(i), "Open"});
            q.rows.push_back({"id" + std::to_string(i), "Lost"});
        }
        auto proposal = match_edit_query(grid, q);
        if (n == 5000) {
            ASSERT_TRUE(proposal.ok());
            EXPECT_EQ(proposal->changes.size(), 5000u);
        } else {
            ASSERT_FALSE(proposal.ok());
            EXPECT_EQ(proposal.error().message,
                      "That would change 5001 cells, more than the 5000 Quorvel allows in one edit. Try a "
                      "narrower request.");
        }
    }
}

TEST(ChangeRequestTest, TheInstructionIsTrimmedAndItsDoubleQuotesMadeSingle) {
    EXPECT_EQ(change_request("  Mark \"old\" deals lost \n"),
              "Change request: \"Mark 'old' deals lost\"\n"
              "Do not answer the request. Write a query that returns the rows this change applies to, with "
              "the \"Id\" column first, then for each column the request changes, the NEW value under that "
              "column's exact name, for example: SELECT \"Id\", 'Closed Lost' AS \"StageName\" FROM ... "
              "WHERE .... Return only the rows that should change, and only the columns that change. The Id "
              "column is required here even though Ids are usually avoided.");
}

TEST(ProposedCellTest, ReadsBothFormsAndWritesItsMembersInOrder) {
    ProposedCell cell;
    ASSERT_FALSE(read_proposed_cell(nlohmann::ordered_json::parse(
                                        R"({"new": 5, "old": null, "field": "Amount", "id": "006A",
                                            "col": 3, "row": 2, "addr": "D2", "extra": 1})"),
                                    cell));
    EXPECT_FALSE(cell.label);
    EXPECT_EQ(
        proposed_cell_to_json(cell).dump(),
        R"({"addr":"D2","row":2,"col":3,"id":"006A","label":null,"field":"Amount","old":null,"new":5})");
    ProposedCell listed;
    ASSERT_FALSE(read_proposed_cell(
        nlohmann::ordered_json::parse(R"(["B7", 7, 1, "006B", "Globex", "Name", "G", "H"])"), listed));
    EXPECT_EQ(listed.label, "Globex");
    EXPECT_TRUE(read_proposed_cell(nlohmann::ordered_json::parse(R"({"addr": "A1", "row": -1, "col": 0,
        "id": "x", "field": "f", "old": 1, "new": 2})"),
                                   cell));
    EXPECT_TRUE(read_proposed_cell(nlohmann::ordered_json::parse(R"({"addr": "A1", "row": 2, "col": 0,
        "id": "x", "field": "f", "old": 1})"),
                                   cell));
}

class SheetEditTest : public ::testing::Test {
  protected:
    SheetEditTest() {
        host_.seed(BridgeJson::parse(R"({"running": true, "workbooks": [{"name": "Deals.xlsx", "sheets": [
            {"name": "Deals", "rows": [
                ["Id", "Name", "StageName", "Amount"],
                ["006000000000001AAA", "Acme", "Prospecting", 100],
                ["006000000000002", "Globex", "Prospecting", 200],
                ["006000000000003AAA", "Initech", "Prospecting", 300]]},
            {"name": "Shouting", "rows": [["ID", "Name"], ["006000000000001AAA", "Acme"]]}]}]})"));
        bridge_ = [this](const std::string& op, const BridgeJson& in) { return host_.run(op, in); };
    }
    ProposedCell cell(const std::string& id, const std::string& field, nlohmann::json old,
                      nlohmann::json value) {
        ProposedCell c;
        c.addr = "Z99";
        c.row = 99;
        c.id = id;
        c.field = field;
        c.old_value = std::move(old);
        c.new_value = std::move(value);
        return c;
    }
    std::vector<std::string> ops() {
        std::vector<std::string> out;
        for (const std::string& call : host_.calls())
            out.push_back(call.substr(0, call.find(' ')));
        return out;
    }
    testing::FakeCalcHost host_;
    testing::TempDir temp_;
    BridgeCall bridge_;
};

TEST_F(SheetEditTest, AProposalFromScriptedSqlOverTheSheetsCopy) {
    auto script = assistant_script({std::string(R"(SELECT "Id", 'Closed Lost' AS "StageName" FROM deals )"
                                                R"(WHERE "Amount" < 250)"),
                                    std::string(R"(SELECT "ID", 'Acme 2' AS "Name" FROM shouting)")});
    SheetAssistantEnv env{bridge_,
                          []() -> Result<std::optional<std::string>> { return {"tiny"}; },
                          scripted_model_source(script),
                          temp_.path(),
                          {"2026-03-01", kPoolQueryTimeLimit}};
    auto proposal = excel_live_propose_edit(env, "Deals.xlsx", "Deals", "Mark small deals \"lost\"");
    ASSERT_TRUE(proposal.ok()) << proposal.error().message;
    EXPECT_EQ(edit_proposal_to_json(*proposal).dump(),
              R"({"sql":"SELECT \"Id\", 'Closed Lost' AS \"StageName\" FROM deals WHERE \"Amount\" < 250",)"
              R"("changes":[{"addr":"C2","row":2,"col":2,"id":"006000000000001AAA","label":"Acme",)"
              R"("field":"StageName","old":"Prospecting","new":"Closed Lost"},{"addr":"C3","row":3,"col":2,)"
              R"("id":"006000000000002","label":"Globex","field":"StageName","old":"Prospecting",)"
              R"("new":"Closed Lost"}],"records":2,"ignored_columns":[]})");
    ASSERT_EQ(script->calls.size(), 1u);  // no narration for an edit
    EXPECT_NE(script->calls[0].prompt.find("Change request: \"Mark small deals 'lost'\""), std::string::npos);
    for (const auto& entry : std::filesystem::directory_iterator(temp_.path()))
        ADD_FAILURE() << "left behind: " << entry.path();

    // A heading written ID still matches in propose (apply will skip it, see below).
    auto shouting = excel_live_propose_edit(env, "Deals.xlsx", "Shouting", "Rename Acme");
    ASSERT_TRUE(shouting.ok()) << shouting.error().message;
    EXPECT_EQ(summary(*shouting), "B2 Acme Name \"Acme\">\"Acme 2\"; records=1 ignored=");
}

TEST_F(SheetEditTest, ApplyWritesOnlyCellsThatStillHoldAndSkipsTheRest) {
    const std::vector<ProposedCell> cells = {
        cell("006000000000001AAA", "StageName", "Prospecting", "Closed Lost"),
        cell("006000000000002AAA", "StageName", "Prospecting", "Closed Lost"),  // 18 finds 15
        cell("006000000000003", "Amount", 300.0, nullptr),                      // 15 finds 18, cleared
        cell("006000000000003AAA", "StageName", "Prospecting", "Closed Lost"),  // typed over by hand
        cell("006000000000001AAA", "id", "x", "y"),                             // never the Id column
        cell("006000000000009AAA", "StageName", "Prospecting", "Closed Lost"),  // no such row
        cell("006000000000001AAA", "stagename", "Prospecting", "Closed Lost"),  // case counts here
    };
    host_.script_acts(BridgeJson::parse(
        R"([{"act": "edit", "workbook": "Deals.xlsx", "sheet": "Deals", "a": "C4", "v": "Negotiation"}])"));
    auto applied = excel_live_apply_edit(bridge_, "Deals.xlsx", "Deals", cells);
    ASSERT_TRUE(applied.ok()) << applied.error().message;
    EXPECT_EQ(applied->written, 3u);
    EXPECT_EQ(applied->skipped, 4u);
    EXPECT_EQ(host_.inspect({{"workbook", "Deals.xlsx"}, {"sheet", "Deals"}})["rows"].dump(),
              R"([["Id","Name","StageName","Amount"],["006000000000001AAA","Acme","Closed Lost",100],)"
              R"(["006000000000002","Globex","Closed Lost",200],["006000000000003AAA","Initech",)"
              R"("Negotiation",null]])");
    EXPECT_EQ(ops(), (std::vector<std::string>{"status", "read", "setCells"}));
}

TEST_F(SheetEditTest, NothingLeftToWriteMeansNoBridgeWrite) {
    auto shouting = excel_live_apply_edit(bridge_, "Deals.xlsx", "Shouting",
                                          {cell("006000000000001AAA", "Name", "Acme", "Acme 2")});
    ASSERT_TRUE(shouting.ok());
    EXPECT_EQ(shouting->written, 0u);  // apply looks for the heading "Id" exactly
    EXPECT_EQ(shouting->skipped, 1u);
    auto none = excel_live_apply_edit(bridge_, "Deals.xlsx", "Deals", {});
    ASSERT_TRUE(none.ok());
    EXPECT_EQ(none->skipped, 0u);
    EXPECT_EQ(ops(), (std::vector<std::string>{"status", "read", "status", "read"}));
}

}  // namespace
}  // namespace quorvel
