// Where the tests' stored fixtures (tests/data) and helper programs (tests/support) live in the source tree.
#pragma once

#include <filesystem>

namespace quorvel::testing {

// The absolute path of tests/data. It is fixed at configure time rather than taken from __FILE__,
// which ccache makes relative to the build folder.
std::filesystem::path test_data_dir();

// The absolute path of tests/support, whose helper programs (the fake spreadsheet host) tests run.
std::filesystem::path test_support_dir();

}  // namespace quorvel::testing
