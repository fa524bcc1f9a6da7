// Process entry: names the main thread, bounds the malloc arenas, installs the stack-overflow reporter,
// then runs Quorvel.
#include "core/memory_release.h"
#include "shell/process_control.h"
#include "shell/run.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace {

constexpr std::size_t kOverflowReserveBytes = 20480;

std::uintptr_t g_stack_low = 0;
std::uintptr_t g_stack_high = 0;

// On a fault near the main thread's stack end: say it was a stack overflow, then let the default
// action end the process.
void on_fault(int signal, siginfo_t* info, void*) {
    auto addr = reinterpret_cast<std::uintptr_t>(info->si_addr);
    if (g_stack_low && addr + 65536 >= g_stack_low && addr < g_stack_high) {
        static const char kText[] =
            "\nthread 'main' has overflowed its stack\nfatal runtime error: stack overflow\n";
        ssize_t ignored = write(STDERR_FILENO, kText, sizeof kText - 1);
        (void)ignored;
    }
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigaction(signal, &fallback, nullptr);
}

[[maybe_unused]] void install_stack_overflow_reporter() {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        void* base = nullptr;
        std::size_t size = 0;
        if (pthread_attr_getstack(&attr, &base, &size) == 0) {
            g_stack_low = reinterpret_cast<std::uintptr_t>(base);
            g_stack_high = g_stack_low + size;
        }
        pthread_attr_destroy(&attr);
    }
    static stack_t reserve{};
    reserve.ss_size = SIGSTKSZ + kOverflowReserveBytes;
    reserve.ss_sp = std::malloc(reserve.ss_size);
    if (!reserve.ss_sp || sigaltstack(&reserve, nullptr) != 0) return;
    struct sigaction action {};
    action.sa_sigaction = on_fault;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    sigaction(SIGSEGV, &action, nullptr);
    sigaction(SIGBUS, &action, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    pthread_setname_np(pthread_self(), "main");
    quorvel::tune_process_memory();
#if !defined(__SANITIZE_ADDRESS__)
    install_stack_overflow_reporter();
#endif
    quorvel::remember_process_arguments(argc, argv);
    return quorvel::run_quorvel(argc, argv);
}
