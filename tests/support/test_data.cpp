// The configured location of tests/data.
#include "support/test_data.h"

namespace quorvel::testing {

std::filesystem::path test_data_dir() {
    return QUORVEL_TEST_DATA_DIR;
}

}  // namespace quorvel::testing
