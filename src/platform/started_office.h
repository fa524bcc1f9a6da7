// The headless LibreOffice that live sheets started. The Calc bridge names the office it starts in
// "calc-office.json" in the data folder the moment it starts it ({"pid", "pipe", "profile_arg"}); the
// application ends that office when it stops, and at its next start ends what a run that was killed left
// running. An office the user started, or one the bridge only handed the pipe to, is never named there,
// and a process is ended only while its command line is still the one the bridge started (headless,
// accepting on the named pipe, with the named profile), so a number the system has given to another
// process since is never touched.
#pragma once

#include <chrono>
#include <filesystem>

namespace quorvel {

inline constexpr const char* kStartedOfficeFile = "calc-office.json";

enum class StartedOfficeEnd {
    NoneNamed,  // no file, or one that does not read
    Gone,       // the named process had already ended, or is now another program
    Ended,      // the office was running and has been ended
};

// Ends the office the file in `data_dir` names and removes the file. The office (its process group, which
// holds the office's own processes) is asked with SIGTERM and given `grace` to go, then killed.
StartedOfficeEnd end_started_office(const std::filesystem::path& data_dir,
                                    std::chrono::milliseconds grace = std::chrono::seconds(10));

}  // namespace quorvel
