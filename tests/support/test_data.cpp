// The configured locations of tests/data and tests/support.
#include "support/test_data.h"

namespace quorvel::testing {

std::filesystem::path test_data_dir() {
    return QUORVEL_TEST_DATA_DIR;
}

std::filesystem::path test_support_dir() {
    return QUORVEL_TEST_SUPPORT_DIR;
}

}  // namespace quorvel::testing
