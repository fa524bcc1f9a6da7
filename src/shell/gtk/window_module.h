// The boundary between the executable and the window module (quorvel-window.so), which carries
// WebKitGTK and is loaded only when a window opens, so browser mode never maps GTK.
#pragma once

#include "lib/command_table.h"
#include "shell/app_context.h"

namespace quorvel {

// Raised whenever WindowModuleStart or what it points to changes shape: a module from another build
// is refused rather than called with the wrong layout.
inline constexpr int kWindowModuleAbi = 1;
inline constexpr const char* kWindowModuleFile = "quorvel-window.so";
inline constexpr const char* kWindowModuleEntry = "quorvel_window_run";

struct WindowModuleStart {
    int abi = kWindowModuleAbi;
    const AppContext* context = nullptr;
    const CommandRegistry* registry = nullptr;
    int argc = 0;
    char** argv = nullptr;
};

// Opens the window, runs set-up and the GTK loop until the window closes; returns the exit code.
using WindowModuleEntry = int (*)(const WindowModuleStart* start);

}  // namespace quorvel
