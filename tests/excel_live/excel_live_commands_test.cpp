// The live-sheet commands as the page calls them, with the bridge pointed at the fake host through
// QUORVEL_CALC_BRIDGE and the Documents folder at a temporary one.
#include "core/app_globals.h"
#include "inference/engine.h"
#include "lib/command_table.h"
#include "lib/dispatcher.h"
#include "support/calc_host.h"
#include "support/command_runner.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

Result<OrderedJson> run_command(const std::string& name, Json args) {
    CommandRegistry registry;
    register_all_commands(registry);
    const CommandSpec* spec = registry.find(name);
    EXPECT_NE(spec, nullptr) << name;
    CommandCall call;
    call.name = name;
    call.arguments = std::move(args);
    DecodeOutcome decoded = decode_command_params(*spec, call);
    if (!decoded.context) return make_app_error("DECODE", decoded.failure);
    return spec->body(*decoded.context);
}

TEST(ExcelLiveCommandsTest, StatusShowAndReadAnswerThePage) {
    testing::FakeCalcHost host;
    testing::TempDir documents;
    ASSERT_TRUE(DOCUMENTS_DIR.set(documents.path()));
    ::setenv("QUORVEL_CALC_BRIDGE", testing::fake_calc_host_program().c_str(), 1);
    host.seed(BridgeJson::parse(R"({"workbooks": [{"name": "Live.xlsx", "sheets": [
        {"name": "Data", "rows": [["Id", "Name"], ["001A", "Acme"]]},
        {"name": "Quorvel Links", "rows": [["sheet", "object_name"], ["Data", "Account"]]}]}]})"));

    auto status = run_command("excel_live_status", Json::object());
    ASSERT_TRUE(status.ok()) << status.error().message;
    EXPECT_EQ((*status)["workbooks"].dump(), R"(["Live.xlsx"])");
    EXPECT_EQ((*status)["linked"][0]["object_name"], "Account");
    EXPECT_TRUE(std::filesystem::is_directory(documents / "Quorvel"));

    auto shown = run_command("excel_live_show", Json{{"workbook", "Live.xlsx"}, {"sheet", "Data"}});
    ASSERT_TRUE(shown.ok());
    EXPECT_TRUE(shown->is_null());

    auto read = run_command("excel_live_read",
                            Json{{"workbook", "Live.xlsx"}, {"sheet", "Data"}, {"objectName", nullptr}});
    ASSERT_TRUE(read.ok()) << read.error().message;
    EXPECT_EQ((*read)["metadata"]["object_name"], "Account");
    EXPECT_EQ((*read)["rows"].dump(), R"([{"Id":"001A","Name":"Acme"}])");

    auto missing = run_command("excel_live_read", Json{{"workbook", "Live.xlsx"}});
    EXPECT_FALSE(missing.ok());
    auto malformed = run_command("excel_live_rebase", Json{{"workbook", "Live.xlsx"},
                                                           {"sheet", "Data"},
                                                           {"diff", Json{{"rows", 5}}},
                                                           {"result", Json::object()}});
    ASSERT_FALSE(malformed.ok());
    EXPECT_EQ(malformed.error().code, "DECODE");
    ::unsetenv("QUORVEL_CALC_BRIDGE");
}

TEST(ExcelLiveCommandsTest, TheAssistantCommandsDecodeTheirListsAndNeedAModel) {
    testing::FakeCalcHost host;
    testing::TempDir data;
    ::setenv("QUORVEL_CALC_BRIDGE", testing::fake_calc_host_program().c_str(), 1);
    ::setenv("QUORVEL_DATA_DIR", data.path().c_str(), 1);
    host.seed(BridgeJson::parse(R"({"running": true, "workbooks": [{"name": "Live.xlsx", "sheets": [
        {"name": "Data", "rows": [["Id", "Name"], ["001A", "Acme"]]}]}]})"));
    testing::CommandRunner runner;
    runner.states().manage(std::make_shared<AiState>());

    auto ask =
        runner.call("excel_live_ask", Json{{"workbook", "Live.xlsx"},
                                           {"sheet", "Data"},
                                           {"question", "How many?"},
                                           {"history", Json::parse(R"([{"question": "q", "sql": "s"}])")}});
    ASSERT_FALSE(ask.ok());
    EXPECT_EQ(ask.error().message, "No AI model is set up yet. Choose one in Settings, on the Vantora tab.");
    EXPECT_TRUE(host.calls().empty());  // refused before the sheet is read
    auto propose = runner.call("excel_live_propose_edit",
                               Json{{"workbook", "Live.xlsx"}, {"sheet", "Data"}, {"instruction", "x"}});
    ASSERT_FALSE(propose.ok());
    EXPECT_EQ(propose.error().code, "VALIDATION_ERROR");

    // Cells as objects or as lists of their eight values; a malformed one rejects the call.
    auto applied =
        runner.call("excel_live_apply_edit",
                    Json{{"workbook", "Live.xlsx"},
                         {"sheet", "Data"},
                         {"cells", Json::parse(R"([["B2", 2, 1, "001A", "Acme", "Name", "Acme", "Acme Ltd"],
                 {"addr": "B2", "row": 2, "col": 1, "id": "001A", "field": "Name", "old": "Old", "new": "x"}])")}});
    ASSERT_TRUE(applied.ok()) << applied.error().message;
    EXPECT_EQ(applied->dump(), R"({"written":1,"skipped":1})");
    auto malformed = runner.run("excel_live_apply_edit",
                                Json{{"workbook", "Live.xlsx"},
                                     {"sheet", "Data"},
                                     {"cells", Json::parse(R"([{"addr": "B2", "row": "two"}])")}});
    EXPECT_FALSE(malformed.decoded);
    ::unsetenv("QUORVEL_DATA_DIR");
    ::unsetenv("QUORVEL_CALC_BRIDGE");
}

}  // namespace
}  // namespace quorvel
