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

}  // namespace
}  // namespace quorvel
