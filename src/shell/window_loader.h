// Finds the window module beside the executable, loads it and runs the window through it.
#pragma once

#include "core/app_error.h"
#include "lib/command_table.h"
#include "shell/app_context.h"

#include <filesystem>

namespace quorvel {

// The module's path: quorvel-window.so in the folder of the running executable.
Result<std::filesystem::path> window_module_path();

// Loads the module and runs the window until it closes; the value is the process's exit code. An error
// names the module's path and the loader's reason (missing file, missing WebKitGTK, another build).
Result<int> run_window_module(const AppContext& context, const CommandRegistry& registry, int argc,
                              char** argv);

}  // namespace quorvel
