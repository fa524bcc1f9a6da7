// Test entry point shared by every test executable.
#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    // Tokens stay in process memory unless a test says otherwise: no test may reach the desktop keyring.
    // (CTest's ENVIRONMENT list loses every entry after the first through test discovery.)
    setenv("QUORVEL_KEYRING", "memory", 0);
    // The tests' tiny models run on one worker thread: with more, each step's threads spin at a barrier,
    // and tests running side by side on a small machine take minutes instead of a second.
    setenv("QUORVEL_COMPUTE_THREADS", "1", 0);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
