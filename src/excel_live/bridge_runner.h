// The one way the back end reaches the user's spreadsheet host: `run_excel_bridge` writes the embedded
// Calc bridge script and the input document into a fresh private work folder, runs the script with one
// operation word in its own process group, waits at most the time limit and returns the document the
// script wrote back. Data passes through files, never on the command line.
//
// Every failure is "VALIDATION_ERROR" with one of the host texts (excel_live/host_texts.h); the work
// folder is removed after every outcome.
#pragma once

#include "core/app_error.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

using BridgeJson = nlohmann::ordered_json;

struct BridgeSettings {
    // The user's temporary folder; each call's own private folder is made inside it.
    std::filesystem::path temp_dir;
    // A program run as `program OP in out` in place of `/usr/bin/python3 -I calc_bridge.py OP in out`.
    std::optional<std::string> program;
    std::chrono::milliseconds time_limit{60'000};
    // Where the bridge names a headless office it starts (QUORVEL_CALC_STARTED_FILE in its environment),
    // for the application to end when it stops (platform/started_office.h); none: not named.
    std::optional<std::filesystem::path> started_office_file;
    // The office pipe's name the bridge is given (QUORVEL_CALC_PIPE); none: the environment's, if any.
    std::optional<std::string> pipe_name;
    // Asked at every poll: true ends the script as the time limit would, with kBridgeStoppedMessage.
    std::function<bool()> stopped = {};
};

inline constexpr const char* kBridgeStoppedMessage = "The request was stopped before it finished.";

// $TMPDIR (when absolute) else /tmp; QUORVEL_CALC_BRIDGE as the program; the one-minute limit; the
// started office named in the data folder, and the data folder's own pipe name unless QUORVEL_CALC_PIPE
// names one.
BridgeSettings bridge_settings_from_env();

// A new folder of this user's alone in `temp_dir` for one piece of work, under a name nobody can guess
// or take ahead of time ("quorvel-{uid}-{stem}-{random}", core/private_files.h); the caller removes it.
// "LibreOffice Calc: {}" with the system's text when none can be made.
Result<std::filesystem::path> make_bridge_temp_folder(const std::filesystem::path& temp_dir,
                                                      std::string_view stem);

// Calc reads a workbook it opens, and the cells a call hands it, at a pace of its own: a call's limit is
// the settings' limit plus a second for every kOpenBytesPerSecond of the file "open" names and for every
// kInputBytesPerSecond of the input document, so a large workbook is not stopped half opened.
inline constexpr std::uint64_t kOpenBytesPerSecond = 256 * 1024;
inline constexpr std::uint64_t kInputBytesPerSecond = 1024 * 1024;
std::chrono::milliseconds bridge_time_limit(const std::string& op, const BridgeJson& input,
                                            std::size_t input_bytes, std::chrono::milliseconds base);

// Blocking: call it from a task of the blocking pool (see `run_bridge_task`).
Result<BridgeJson> run_excel_bridge(const std::string& op, const BridgeJson& input,
                                    const BridgeSettings& settings);
Result<BridgeJson> run_excel_bridge(const std::string& op, const BridgeJson& input);

// How the operations of live sheets reach the host; tests substitute their own.
using BridgeCall = std::function<Result<BridgeJson>(const std::string& op, const BridgeJson& input)>;
BridgeCall default_bridge_call();
// The same, each call ended as soon as `stopped` says so (a caller that went away).
BridgeCall default_bridge_call(std::function<bool()> stopped);

// The same calls with the answer left as the text the script wrote (valid UTF-8, not yet parsed), for an
// answer too large to hold as a tree (a sheet's "read").
Result<std::string> run_excel_bridge_text(const std::string& op, const BridgeJson& input,
                                          const BridgeSettings& settings);
using BridgeTextCall = std::function<Result<std::string>(const std::string& op, const BridgeJson& input)>;
BridgeTextCall default_bridge_text_call();
// A call that answers with a document, its answers given as their text.
BridgeTextCall bridge_text_call_of(BridgeCall call);
Result<std::string> run_bridge_text_task(const BridgeTextCall& call, const std::string& op, BridgeJson input);

// Runs one bridge call on the blocking pool and awaits it; a task that dies gives "VALIDATION_ERROR" and
// "LibreOffice Calc task failed: {}".
Result<BridgeJson> run_bridge_task(const BridgeCall& call, const std::string& op, BridgeJson input);

// Standard error beyond this many bytes is dropped from the front while the script runs, so a long trace
// can neither stall the script on a full pipe nor grow without bound.
inline constexpr std::size_t kBridgeStderrKeep = 64 * 1024;

}  // namespace quorvel
