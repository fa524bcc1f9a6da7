// The process's panic hook: what happens when a task or thread fails with an unexpected exception.
// Set-up installs a hook that writes to the diagnostics log; the default writes to standard error.
#pragma once

#include <functional>
#include <string>

namespace quorvel {

struct PanicInfo {
    std::string text;       // the exception's message, or "panic"
    std::string location;   // "file:line", or empty where it is not known (an exception caught far away)
    std::string backtrace;  // frames, one per line
    std::string thread;     // the name of the thread it happened on, when it has one
};

using PanicHook = std::function<void(const PanicInfo&)>;

// Installs a hook and returns the one it replaced.
PanicHook set_panic_hook(PanicHook hook);

// Builds a PanicInfo for the exception being handled (call inside a catch block) and runs the hook: no
// location (where it was thrown is not known here), the current thread's name. Returns the panic text.
std::string report_current_exception();

// Runs the hook with the given info.
void report_panic(const PanicInfo& info);

std::string capture_backtrace();

}  // namespace quorvel
