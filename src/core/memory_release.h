// Keeping the process small: glibc gives every thread that allocates its own heap ("arena") and keeps
// freed memory in them, so a command that builds a large result on one worker leaves that memory held
// after it returns. Start-up bounds the arenas; large commands hand their freed memory back.
#pragma once

#include <chrono>
#include <cstddef>
#include <thread>

namespace quorvel {

// Bounds the number of malloc arenas. Call once at start-up, before threads start.
void tune_process_memory();

// Returns freed heap memory to the system when the finished work was large: it ran for at least
// kLargeWork or its answer held at least kLargeAnswerBytes.
inline constexpr auto kLargeWork = std::chrono::milliseconds(100);
inline constexpr std::size_t kLargeAnswerBytes = 1 << 20;
void release_memory_after(std::chrono::steady_clock::duration took, std::size_t answer_bytes);

// Asks for huge pages behind a large buffer that is about to be filled. Since large work hands its
// memory back, every large command touches fresh pages, and under a hypervisor each 4 KiB fault costs
// far more than filling the page; the 2 MiB-aligned part of the buffer then faults in 2 MiB at a time.
void advise_huge_pages(const void* data, std::size_t bytes);

// Has the kernel clear and map the pages of a fresh buffer on a thread of its own while the caller starts
// filling it from the front, so that the fill seldom stops to wait for a page to be cleared. The buffer
// must outlive the handle, which waits for that thread when it is destroyed or waited for. A kernel that
// cannot populate pages ahead leaves the buffer to fault in as it is filled.
class BackgroundPrefault {
  public:
    BackgroundPrefault() = default;
    BackgroundPrefault(void* data, std::size_t bytes);
    BackgroundPrefault(BackgroundPrefault&&) noexcept = default;
    BackgroundPrefault& operator=(BackgroundPrefault&& other) noexcept;
    BackgroundPrefault(const BackgroundPrefault&) = delete;
    BackgroundPrefault& operator=(const BackgroundPrefault&) = delete;
    ~BackgroundPrefault() { wait(); }
    void wait();

  private:
    std::thread thread_;
};

}  // namespace quorvel
