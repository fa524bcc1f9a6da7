// The user's undo list in a real headless office: our fills and hidden-sheet writes never enter it,
// a value we write into the user's cells is one step of it, and an undo context or lock left behind by
// a bridge killed mid-write is released by the next write. Skipped without an office.
#include "support/calc_host.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

class UndoOfficeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!testing::RealCalcHost::installed()) GTEST_SKIP() << "no soffice or python3-uno";
        host_.emplace();
        ASSERT_TRUE(host_->started()) << "the office did not start";
        host_->seed(BridgeJson::parse(R"({"workbooks": [{"name": "Undo.xlsx", "sheets": [
            {"name": "Deals", "rows": [["Id", "Name"], ["006000000000001AAA", "Acme"]]},
            {"name": "Quorvel Salesforce", "rows": [["Id", "Name"], ["006000000000001AAA", "Acme"]]}]}]})"));
    }

    // The undo list after `prepare` (see the office tool's "undo").
    BridgeJson undo(BridgeJson prepare = BridgeJson::object()) {
        prepare["workbook"] = "Undo.xlsx";
        return host_->tool("undo", std::move(prepare));
    }

    void run(const std::string& op, const BridgeJson& in) {
        auto out = host_->run(op, in);
        ASSERT_TRUE(out.ok()) << op << ": " << out.error().message;
    }

    void paint() {
        run("paint", BridgeJson::parse(R"({"workbook": "Undo.xlsx", "sheet": "Deals",
            "clear": ["A1"], "paint": {"edit": ["B2"], "conflict": ["A2"]}})"));
    }

    std::optional<testing::RealCalcHost> host_;
};

TEST_F(UndoOfficeTest, OurFillsAndHiddenCopyStayOutOfTheUsersUndoList) {
    const BridgeJson typed = undo(
        BridgeJson::parse(R"({"clear": true, "type": [{"sheet": "Deals", "a": "B2", "v": "Acme Corp"}]})"));
    ASSERT_EQ(typed["titles"].size(), 1u) << typed.dump();

    paint();
    run("setCells", BridgeJson::parse(R"({"workbook": "Undo.xlsx", "sheet": "Deals", "cells": [
        {"a": "B2", "v": "Acme Corp", "s": "Quorvel Salesforce"},
        {"a": "A3", "v": "x", "s": "Quorvel Salesforce"}]})"));
    const BridgeJson after = undo();
    EXPECT_EQ(after["titles"], typed["titles"]) << after.dump();
    EXPECT_EQ(after["locked"], false);

    // A value written into the user's own sheet (Salesforce's, taken on request) is one step they can undo.
    run("setCells", BridgeJson::parse(R"({"workbook": "Undo.xlsx", "sheet": "Deals", "cells": [
        {"a": "B2", "v": "Acme Inc"}, {"a": "B2", "v": "Acme Inc", "s": "Quorvel Salesforce"}]})"));
    const BridgeJson taken = undo();
    ASSERT_EQ(taken["titles"].size(), 2u) << taken.dump();
    EXPECT_EQ(taken["titles"][0], "Quorvel");
}

TEST_F(UndoOfficeTest, AContextOrLockLeftByAKilledBridgeIsReleasedByTheNextWrite) {
    const BridgeJson typed =
        BridgeJson::parse(R"({"type": [{"sheet": "Deals", "a": "B2", "v": "Acme Corp"}]})");

    // A context left open would take in every later edit of the user, and our next write, as one step.
    ASSERT_EQ(undo(BridgeJson::parse(R"({"clear": true, "leave_open": true})"))["titles"],
              BridgeJson::parse(R"(["Left open"])"));
    paint();
    const BridgeJson after_open = undo(typed);
    EXPECT_EQ(after_open["titles"].size(), 1u) << after_open.dump();
    EXPECT_NE(after_open["titles"][0], "Left open") << after_open.dump();

    // A lock left in force would record none of the user's edits.
    ASSERT_EQ(undo(BridgeJson::parse(R"({"clear": true, "leave_locked": true})"))["locked"], true);
    paint();
    const BridgeJson after_lock =
        undo(BridgeJson::parse(R"({"type": [{"sheet": "Deals", "a": "B2", "v": "Acme Ltd"}]})"));
    EXPECT_EQ(after_lock["locked"], false) << after_lock.dump();
    EXPECT_EQ(after_lock["titles"].size(), 1u) << after_lock.dump();
}

// Ctrl+Z of our write into cells that were empty leaves them empty as Calc itself sees it.
TEST_F(UndoOfficeTest, UndoingOurWriteLeavesFormerlyEmptyCellsEmpty) {
    undo(BridgeJson::parse(R"({"clear": true})"));
    run("setCells", BridgeJson::parse(R"({"workbook": "Undo.xlsx", "sheet": "Deals", "cells": [
        {"a": "C2", "v": "Won"}, {"a": "C3", "v": 5}, {"a": "D2", "v": "=1+1"}, {"a": "B2", "v": "Acme Inc"},
        {"a": "D3", "v": true}]})"));
    const BridgeJson written =
        host_->inspect(BridgeJson::parse(R"({"workbook": "Undo.xlsx", "sheet": "Deals"})"));
    EXPECT_EQ(written["rows"], BridgeJson::parse(R"([["Id", "Name", null, null],
        ["006000000000001AAA", "Acme Inc", "Won", "=1+1"], [null, null, 5, true]])"));
    undo(BridgeJson::parse(R"({"undo": 1})"));
    run("setCells", BridgeJson::parse(R"({"workbook": "Undo.xlsx", "sheet": "Deals", "cells": [
        {"a": "E2", "v": "y"}]})"));
    undo(BridgeJson::parse(R"({"undo": 1})"));
    const BridgeJson deals = host_->inspect(BridgeJson::parse(
        R"({"workbook": "Undo.xlsx", "sheet": "Deals", "types": ["B2", "C2", "C3", "D2", "D3", "E2"]})"));
    EXPECT_EQ(
        deals["types"],
        BridgeJson::parse(
            R"({"B2": "TEXT", "C2": "EMPTY", "C3": "EMPTY", "D2": "EMPTY", "D3": "EMPTY", "E2": "EMPTY"})"))
        << deals.dump();
}

// Writing null back into a cell, as taking back an edit of a cell that was empty does, leaves it empty
// as Calc itself sees it, not holding an empty text: alone, within a run of the user's sheet, and in a
// hidden sheet's block.
TEST_F(UndoOfficeTest, ANullWrittenBackLeavesTheCellEmptyAsCalcSeesIt) {
    run("setCells", BridgeJson::parse(R"({"workbook": "Undo.xlsx", "sheet": "Deals", "cells": [
        {"a": "C2", "v": "Won"}, {"a": "C3", "v": 5}, {"a": "C4", "v": true}, {"a": "D2", "v": "x"},
        {"a": "C2", "v": "Won", "s": "Quorvel Salesforce"}, {"a": "D3", "v": 1, "s": "Quorvel Salesforce"}]})"));
    run("setCells", BridgeJson::parse(R"({"workbook": "Undo.xlsx", "sheet": "Deals", "cells": [
        {"a": "C2", "v": null}, {"a": "C3", "v": null}, {"a": "C4", "v": null}, {"a": "B2", "v": "Acme"},
        {"a": "C2", "v": null, "s": "Quorvel Salesforce"}, {"a": "D3", "v": null, "s": "Quorvel Salesforce"}]})"));
    run("setCells", BridgeJson::parse(R"({"workbook": "Undo.xlsx", "sheet": "Deals", "cells": [
        {"a": "D2", "v": null}]})"));

    const BridgeJson deals = host_->inspect(BridgeJson::parse(
        R"({"workbook": "Undo.xlsx", "sheet": "Deals", "types": ["B2", "C2", "C3", "C4", "D2"]})"));
    EXPECT_EQ(
        deals["types"],
        BridgeJson::parse(R"({"B2": "TEXT", "C2": "EMPTY", "C3": "EMPTY", "C4": "EMPTY", "D2": "EMPTY"})"))
        << deals.dump();
    const BridgeJson hidden = host_->inspect(BridgeJson::parse(
        R"({"workbook": "Undo.xlsx", "sheet": "Quorvel Salesforce", "types": ["B2", "C2", "D3"]})"));
    EXPECT_EQ(hidden["types"], BridgeJson::parse(R"({"B2": "TEXT", "C2": "EMPTY", "D3": "EMPTY"})"))
        << hidden.dump();
}

}  // namespace
}  // namespace quorvel
