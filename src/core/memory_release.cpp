// Arena bound and trimming through glibc's malloc controls.
#include "core/memory_release.h"

#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>

namespace quorvel {

namespace {
// Two arenas keep allocation from contending on one lock while capping what idle threads can hold.
constexpr int kMallocArenas = 2;
}  // namespace

void tune_process_memory() {
    mallopt(M_ARENA_MAX, kMallocArenas);
}

void release_memory_after(std::chrono::steady_clock::duration took, std::size_t answer_bytes) {
    if (took >= kLargeWork || answer_bytes >= kLargeAnswerBytes) malloc_trim(0);
}

namespace {
constexpr std::uintptr_t kPage = 4096;
}  // namespace

BackgroundPrefault::BackgroundPrefault(void* data, std::size_t bytes) {
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (start + kPage - 1) & ~(kPage - 1), end = (start + bytes) & ~(kPage - 1);
    if (end <= first) return;
    // Populating writes no byte of the buffer, so the caller may fill it meanwhile.
    thread_ = std::thread(
        [first, end] { (void)madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE); });
}

BackgroundPrefault& BackgroundPrefault::operator=(BackgroundPrefault&& other) noexcept {
    wait();
    thread_ = std::move(other.thread_);
    return *this;
}

void BackgroundPrefault::wait() {
    if (thread_.joinable()) thread_.join();
}

void advise_huge_pages(const void* data, std::size_t bytes) {
    constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (start + kHuge - 1) & ~(kHuge - 1), end = (start + bytes) & ~(kHuge - 1);
    // Advice only: a kernel without transparent huge pages refuses it and the buffer works as before.
    if (end > first) (void)madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

}  // namespace quorvel
