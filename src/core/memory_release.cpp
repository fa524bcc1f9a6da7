// Arena bound and trimming through glibc's malloc controls.
#include "core/memory_release.h"

#include <malloc.h>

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

}  // namespace quorvel
