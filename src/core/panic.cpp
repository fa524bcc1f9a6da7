// Panic hook storage and reporting of unexpected exceptions.
#include "core/panic.h"

#include <execinfo.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>

namespace quorvel {
namespace {

std::mutex& hook_mutex() {
    static std::mutex m;
    return m;
}

PanicHook& hook_slot() {
    static PanicHook hook = [](const PanicInfo& info) {
        std::fprintf(stderr, "panic: %s at %s\n", info.text.c_str(),
                     info.location.empty() ? "an unknown place" : info.location.c_str());
    };
    return hook;
}

}  // namespace

PanicHook set_panic_hook(PanicHook hook) {
    std::lock_guard lock(hook_mutex());
    PanicHook previous = std::move(hook_slot());
    hook_slot() = std::move(hook);
    return previous;
}

void report_panic(const PanicInfo& info) {
    PanicHook hook;
    {
        std::lock_guard lock(hook_mutex());
        hook = hook_slot();
    }
    if (hook) hook(info);
}

std::string capture_backtrace() {
    void* frames[64];
    int count = ::backtrace(frames, 64);
    char** symbols = ::backtrace_symbols(frames, count);
    std::string out;
    for (int i = 0; i < count; ++i) {
        out += "  ";
        out += symbols ? symbols[i] : "?";
        if (i + 1 < count) out += '\n';
    }
    std::free(symbols);
    return out;
}

std::string report_current_exception() {
    PanicInfo info;
    info.text = "panic";
    try {
        throw;
    } catch (const std::exception& e) {
        info.text = e.what();
    } catch (...) {
    }
    char name[32] = {};
    if (pthread_getname_np(pthread_self(), name, sizeof name) == 0) info.thread = name;
    info.backtrace = capture_backtrace();
    report_panic(info);
    return info.text;
}

}  // namespace quorvel
