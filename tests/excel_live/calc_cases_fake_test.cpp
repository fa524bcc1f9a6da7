// The hosts' shared case table on the fake host (the real office plays it in tests/calc_office).
#include "support/calc_cases.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

class FakeHostCaseTest : public ::testing::TestWithParam<testing::CalcCase> {};

TEST_P(FakeHostCaseTest, BehavesAsEveryHostMust) {
    testing::FakeCalcHost host;
    testing::run_calc_case(host, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, FakeHostCaseTest, ::testing::ValuesIn(testing::calc_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvel
