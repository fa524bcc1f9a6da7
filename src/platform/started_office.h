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
#include <string>

namespace quorvel {

inline constexpr const char* kStartedOfficeFile = "calc-office.json";
// The data folder's own pipe name, kept from run to run so that a later run finds the office again.
inline constexpr const char* kOfficePipeFile = "calc-pipe";
// Where LibreOffice makes its named pipes, as sockets "OSL_PIPE_{uid}_{name}": a folder all users share.
inline constexpr const char* kOfficePipeFolder = "/tmp";

// The name of the pipe the bridge has the office of `data_dir` listen on: "quorvel-calc-{32 hex}", made
// at random the first time and kept in the data folder. Another user can see the name but not take it
// ahead of time; when the socket of that name in `pipe_folder` is anything but this user's own, the name
// is replaced by a new one (and kept), never a reason to stop.
std::string office_pipe_name(const std::filesystem::path& data_dir,
                             const std::filesystem::path& pipe_folder = kOfficePipeFolder);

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
