// The chart specification of a query result: numeric and date-like columns, the x column, the series
// and the title, as tables of cases.
#include "data_pool/chart.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(ChartSpecTest, ValuesReadAsNumbersOrDates) {
    // clang-format off
    const std::vector<std::pair<std::string, bool>> numbers = {
        {"$1,200.50", true}, {" 42 ", true}, {"-3.5e2", true}, {".5", true}, {"5.", true}, {"12%", true},
        {"\u20ac 9", true}, {"\u00a3\u00a05", true}, {"\u00a5100", true}, {"INF", true}, {"-Infinity", true},
        {"nan", true}, {"$", false}, {"", false}, {"1e", false}, {"0x10", false}, {"12abc", false},
        {"1 2", true}, {"+", false}, {"e5", false},
    };
    const std::vector<std::pair<std::string, bool>> dates = {
        {"2024-03-31", true}, {"31/03/2024", true}, {"2024/3/5", true}, {"2024-03-31T12:00:00", true},
        {"2024-03-31 12:00", true}, {"24-03-31", false}, {"2024-03", false}, {"Q1-2024-03", false},
        {"2024--03", false}, {"2024-03-31-01", false},
    };
    // clang-format on
    for (const auto& [value, numeric] : numbers)
        EXPECT_EQ(is_numeric_chart_value(value), numeric) << value;
    for (const auto& [value, date] : dates)
        EXPECT_EQ(is_date_like_value(value), date) << value;
}

TEST(ChartSpecTest, ResultsChooseTheirAxisTypeAndSeries) {
    struct Case {
        std::vector<std::string> columns;
        std::vector<std::vector<std::string>> rows;
        std::optional<std::string> x;
        std::string type;
        std::vector<std::string> series;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {{"Month", "Total"}, {{"2024-01-01", "10"}, {"2024-02-01", "12.5"}},           "Month", "line", {"Total"}},
        {{"Stage", "Amount"}, {{"Won", "$1,200.50"}, {"Lost", "300"}},                 "Stage", "bar",  {"Amount"}},
        {{"a", "b", "c"}, {{"1", "2", "3"}},                                           "a",     "bar",  {"b", "c"}},
        {{"When", "n"}, {{"2024-01-01", "1"}, {"soon", "2"}},                          "When",  "line", {"n"}},
        {{"When", "n"}, {{"2024-01-01", "1"}, {"soon", "2"}, {"later", "3"}},          "When",  "bar",  {"n"}},
        {{"Blank", "n"}, {{" ", "1"}, {"", "2"}},                                      "Blank", "bar",  {"n"}},
        {{"Price", "Label"}, {{"$", "x"}},                                             "Price", "bar",  {}},
        {{"Name", "Amount"}, {},                                                       "Name",  "bar",  {}},
        {{"Name", "Amount"}, {{"short"}},                                              "Name",  "bar",  {}},
        {{}, {},                                                                       std::nullopt, "bar", {}},
    };
    // clang-format on
    for (const Case& c : cases) {
        ChartSpec spec = chart_spec_for(c.columns, c.rows, "q");
        EXPECT_EQ(spec.x, c.x) << ::testing::PrintToString(c.columns);
        EXPECT_EQ(spec.chart_type, c.type) << ::testing::PrintToString(c.columns);
        EXPECT_EQ(spec.series, c.series) << ::testing::PrintToString(c.columns);
    }
}

TEST(ChartSpecTest, TitlesAreTrimmedAndShortened) {
    const std::string sixty(60, 'q');
    EXPECT_EQ(chart_title("  " + sixty + "\n"), sixty);
    EXPECT_EQ(chart_title(sixty + "r"), sixty + "\u2026");
    EXPECT_EQ(chart_title(std::string(59, 'q') + " rest"), std::string(59, 'q') + "\u2026");
    EXPECT_EQ(chart_title(std::string(61, 'e') + "\u00e9"), std::string(60, 'e') + "\u2026");
    EXPECT_EQ(chart_title(std::string(60, 'x') + "\u00e9"), std::string(60, 'x') + "\u2026");
    EXPECT_EQ(chart_title(std::string(59, 'x') + "\u00e9"), std::string(59, 'x') + "\u00e9");
}

TEST(ChartSpecTest, TheAnswerCarriesTheQueryAndItsSpec) {
    ChartAnswer answer{{"SELECT 1", {"Month", "Total"}, {{"2024-01-01", "3"}}, 1, false},
                       chart_spec_for({"Month", "Total"}, {{"2024-01-01", "3"}}, " Sales by month ")};
    EXPECT_EQ(
        chart_answer_to_json(answer).dump(),
        R"({"sql":"SELECT 1","columns":["Month","Total"],"rows":[["2024-01-01","3"]],"truncated":false,)"
        R"("spec":{"chart_type":"line","x":"Month","series":["Total"],"title":"Sales by month"}})");
    answer.spec.x.reset();
    EXPECT_NE(chart_answer_to_json(answer).dump().find(R"("x":null)"), std::string::npos);
}

}  // namespace
}  // namespace quorvel
