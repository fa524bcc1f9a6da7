// The runtime's thread pool starts threads as work arrives: jobs that wait for each other all run at
// once up to the cap, a job beyond the cap waits for a free thread, and the pool runs what is queued
// before it is destroyed.
#include "core/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace quorvel {
namespace {

// Counts arrivals; wait_for returns false when `count` never arrive within a few seconds.
class Gathering {
  public:
    void arrive() {
        std::lock_guard lock(mutex_);
        ++arrived_;
        changed_.notify_all();
    }
    bool wait_for(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return arrived_ >= count; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int arrived_ = 0;
};

TEST(ThreadPoolTest, JobsThatWaitForEachOtherRunAtOnceUpToTheCap) {
    constexpr int kCap = 6;
    Gathering started, finished;
    std::atomic<bool> release{false};
    std::atomic<int> beyond_cap_ran{0};
    {
        ThreadPool pool(kCap);
        for (int i = 0; i < kCap; ++i) {
            pool.post([&] {
                started.arrive();
                while (!release)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                finished.arrive();
            });
        }
        ASSERT_TRUE(started.wait_for(kCap));  // every job has its own thread
        pool.post([&] { ++beyond_cap_ran; });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(beyond_cap_ran, 0);  // no seventh thread: it waits for one to come free
        release = true;
        ASSERT_TRUE(finished.wait_for(kCap));
        for (int i = 0; i < 100; ++i)
            pool.post([&] { ++beyond_cap_ran; });
    }
    EXPECT_EQ(beyond_cap_ran, 101);  // destruction ran what was queued
}

}  // namespace
}  // namespace quorvel
