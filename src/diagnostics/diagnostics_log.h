// The diagnostics log: panics of the back end and uncaught errors of the page, one time-stamped entry
// each, in "diagnostics.log" of the data folder, rotated to "diagnostics.log.old" above 512 KiB.
#pragma once

#include "core/panic.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

inline constexpr std::uintmax_t kDiagnosticsRotateBytes = 524288;
inline constexpr std::uintmax_t kDiagnosticsReadTailBytes = 65536;

// Sets DIAGNOSTICS_LOG_PATH unless it is already set.
void init_diagnostics_log(const std::filesystem::path& path);

// The path when logging is on.
std::optional<std::filesystem::path> diagnostics_log_path();

// "[{time}] {kind}: {message}\n"
std::string format_diagnostics_entry(std::chrono::system_clock::time_point when, std::string_view kind,
                                     std::string_view message);

// Appends one entry; never fails (failures drop the entry).
void append_diagnostics_line(std::string_view kind, std::string_view message);

// The log's text (its last 64 KiB, from a whole line), "" when off or unreadable.
std::string read_diagnostics_text();

// Why entries cannot be written to the log, as a sentence for the user, or nullopt when they can (or
// logging is off): the last entry's write failed, or the log, else its folder, refuses a write now. The
// probe writes nothing: an existing log is opened for appending, a missing one's folder is tried with
// an unnamed file that vanishes when closed.
std::optional<std::string> diagnostics_log_problem();

// Removes the log and the rotated log; missing files are fine.
void clear_diagnostics_files();

// "diagnostics.log" → "diagnostics.log.old"
std::filesystem::path rotated_log_path(const std::filesystem::path& log);

// The panic hook: writes a "PANIC" entry "{text} at {location}\n{backtrace}", then runs `previous`.
void panic_log_hook(const PanicInfo& info, const PanicHook& previous);

// Installs panic_log_hook in front of the current hook.
void install_panic_log_hook();

}  // namespace quorvel
