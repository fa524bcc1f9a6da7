// The set-up hook the shell calls once, on its main thread, after the window exists and before the
// first command is dispatched: data folder, diagnostics log and panic hook, process-wide values, the
// application database and the managed states.
#pragma once

#include "core/app_error.h"
#include "core/events.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace quorvel {

// What set-up asks of the shell.
struct SetupShell {
    AppHandle app;
    std::function<std::optional<std::filesystem::path>()> app_data_dir;
    std::function<std::optional<std::filesystem::path>()> documents_dir;
    // Shows the user why the start stopped (the window's dialog); may be empty.
    std::function<void(const std::string& notice)> show_start_failure;
};

// The steps of set-up; a failure is the stop text ("app data dir unavailable",
// "failed to open database: ...").
Status prepare_application(const SetupShell& shell);

// prepare_application, stopping the process on failure. A database that cannot be opened is explained
// to the user once, on standard error and through the shell's show_start_failure, logged as a
// "START_FAILED" entry, and ends the process with exit code 1, the file left as it is; any other
// failure stops through the panic path (exit code 101).
void run_setup(const SetupShell& shell);

// What the user is told when quorvel.db at `path` cannot be opened: what happened, where the file is,
// that it was left as it is, and what to do.
std::string database_failure_notice(const std::filesystem::path& path, const std::string& error);

// The user's Documents folder: XDG_DOCUMENTS_DIR from user-dirs.dirs, else $HOME/Documents.
std::optional<std::filesystem::path> resolve_documents_dir();

}  // namespace quorvel
