// The tests' own child processes: a child mode named wrongly fails the test that starts it, rather than
// starting an executable that runs nothing and ends as if it had passed.
#include "support/child_process.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(ChildProcessTest, AChildModeThatIsNotThereFailsTheTestThatStartsIt) {
    int status = 0;
    EXPECT_NONFATAL_FAILURE(status = testing::run_test_child("NoSuchChild.DISABLED_IsThere", {}),
                            "no test NoSuchChild.DISABLED_IsThere to start as a child");
    EXPECT_EQ(status, -1);
}

}  // namespace
}  // namespace quorvel
