// The dashboard over the demo org's two sample pools, from the suggestion through the save to the
// evaluation, and the delete of the opportunities pool that takes its tiles with it.
#include "commands/demo_seed.h"
#include "core/json_record.h"
#include "dashboard_fixture.h"

#include <gtest/gtest.h>

#include <map>

namespace quorvel {
namespace {

namespace jr = json_record;

class DashboardDemoTest : public testing::DashboardFixture {
  protected:
    // Every metric of the evaluation by label: its value, or its error text.
    std::map<std::string, std::string> evaluate() {
        std::map<std::string, std::string> out;
        auto answer = runner_->call("evaluate_dashboard");
        EXPECT_TRUE(answer.ok()) << answer.error().message;
        if (!answer.ok()) return out;
        for (const auto& section : answer.value())
            for (const auto& metric : section["metrics"])
                out[section["title"].get<std::string>() + "/" + metric["label"].get<std::string>()] =
                    metric["error"].is_null() ? jr::to_compact_text(metric["value"])
                                              : metric["error"].get<std::string>();
        return out;
    }
};

TEST_F(DashboardDemoTest, SuggestSaveAndEvaluateOverTheSamplePools) {
    ASSERT_TRUE(demo::seed_demo_connection(db_, pools_).ok());
    const std::string opportunities = text("SELECT id FROM data_pools WHERE name = 'Sample - Opportunities'");

    auto suggested = runner_->call("suggest_dashboard_config");
    ASSERT_TRUE(suggested.ok()) << suggested.error().message;
    auto saved = runner_->call("save_dashboard_config", jr::Json{{"config", suggested.value()}});
    ASSERT_TRUE(saved.ok()) << saved.error().message;

    const auto values = evaluate();
    EXPECT_EQ(values.at("Accounts/Accounts"), "12.0");
    EXPECT_EQ(values.at("Opportunities/Open opportunities"), "9.0");
    const double win_rate = std::stod(values.at("Opportunities/Win rate"));
    EXPECT_NEAR(win_rate * 100, 66.7, 0.05) << values.at("Opportunities/Win rate");
    for (const auto& [label, value] : values)
        EXPECT_NE(value.front(), '[') << label << ": " << value;

    auto tiles = runner_->call("dashboard_tiles_for_pool", jr::Json{{"poolId", opportunities}});
    ASSERT_TRUE(tiles.ok());
    EXPECT_EQ(jr::to_compact_text(tiles.value()), "5");

    ASSERT_TRUE(runner_->call("delete_data_pool", jr::Json{{"poolId", opportunities}}).ok());
    EXPECT_EQ(jr::to_compact_text(
                  runner_->call("dashboard_tiles_for_pool", jr::Json{{"poolId", opportunities}}).value()),
              "0");
    const auto after = evaluate();
    EXPECT_EQ(after.size(), 1u);
    EXPECT_EQ(after.at("Accounts/Accounts"), "12.0");
}

}  // namespace
}  // namespace quorvel
