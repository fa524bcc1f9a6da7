// The runtime's thread pool starts threads as work arrives: jobs that wait for each other all run at
// once up to the cap, a job beyond the cap waits for a free thread, parked jobs do not count against the
// cap, idle threads end after their time and come back with new work, and the pool runs what is queued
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

TEST(ThreadPoolTest, ParkedJobsLeaveTheirPlaceUnderTheCapToOthers) {
    constexpr int kCap = 2;
    Gathering parked, busy, finished;
    std::atomic<bool> release{false};
    std::atomic<int> beyond_cap_ran{0};
    auto wait_for_release = [&] {
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        finished.arrive();
    };
    {
        ThreadPool pool(kCap);
        for (int i = 0; i < kCap; ++i)
            pool.post([&] {
                ParkedThread outer;
                ParkedThread inner;  // one inside another counts once
                parked.arrive();
                wait_for_release();
            });
        ASSERT_TRUE(parked.wait_for(kCap));
        // Jobs that do not park still meet the cap: two run beside the parked ones, a third waits.
        for (int i = 0; i < kCap; ++i)
            pool.post([&] {
                busy.arrive();
                wait_for_release();
            });
        ASSERT_TRUE(busy.wait_for(kCap));
        pool.post([&] { ++beyond_cap_ran; });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(beyond_cap_ran, 0);
        release = true;
        ASSERT_TRUE(finished.wait_for(2 * kCap));
        ASSERT_TRUE(pool.wait_idle_until(std::chrono::steady_clock::now() + std::chrono::seconds(10)));
        EXPECT_EQ(beyond_cap_ran, 1);
        // The threads started beside the parked ones end once nothing is parked.
        for (int i = 0; i < 500 && pool.thread_count() > kCap; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(pool.thread_count(), static_cast<size_t>(kCap));
    }
}

TEST(ThreadPoolTest, IdleThreadsEndAfterTheirTimeAndWorkStartsThemAgain) {
    constexpr int kJobs = 20;
    ThreadPool pool(64, 1, std::chrono::milliseconds(50));
    Gathering started;
    std::atomic<bool> release{false};
    for (int round = 0; round < 2; ++round) {
        release = false;
        for (int i = 0; i < kJobs; ++i)
            pool.post([&] {
                started.arrive();
                while (!release)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            });
        ASSERT_TRUE(started.wait_for(kJobs * (round + 1)));  // all at once: one thread each
        EXPECT_GE(pool.thread_count(), static_cast<size_t>(kJobs));
        EXPECT_FALSE(pool.wait_idle_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(20)));
        release = true;
        ASSERT_TRUE(pool.wait_idle_until(std::chrono::steady_clock::now() + std::chrono::seconds(10)));
        // Only the one started with the pool stays.
        for (int i = 0; i < 500 && pool.thread_count() > 1; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(pool.thread_count(), 1u);
    }
}

TEST(ThreadPoolTest, TheRuntimeRunsManyWaitingTasksAtOnce) {
    // Tasks that wait (an org that answers late) never hold back a quick one.
    constexpr int kWaiting = 40;
    Gathering started, quick;
    std::atomic<bool> release{false};
    for (int i = 0; i < kWaiting; ++i)
        Runtime::instance().spawn([&] {
            started.arrive();
            while (!release)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
    ASSERT_TRUE(started.wait_for(kWaiting));
    Runtime::instance().spawn([&] {
        auto answered = Runtime::instance().run_blocking<int>("quick", codes::kValidation, [] { return 1; });
        if (answered.ok()) quick.arrive();
    });
    EXPECT_TRUE(quick.wait_for(1));
    release = true;
    EXPECT_TRUE(
        Runtime::instance().wait_idle_until(std::chrono::steady_clock::now() + std::chrono::seconds(10)));
}

}  // namespace
}  // namespace quorvel
