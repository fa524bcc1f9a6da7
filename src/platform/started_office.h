// The headless LibreOffice that live sheets started. The Calc bridge names the office it starts in
// "calc-office.json" in the data folder the moment it starts it ({"pid", "pipe", "profile_arg"}); the
// application ends that office when it stops, and at its next start ends what a run that was killed left
// running. An office the user started, or one the bridge only handed the pipe to, is never named there,
// and a process is ended only while its command line is still the one the bridge started (headless,
// accepting on the named pipe, with the named profile), so a number the system has given to another
// process since is never touched.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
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
// holds the office's own processes) is asked with SIGTERM and given `grace` to go, then killed. While it
// still runs and is the one named, `before_end` runs first: it stores and closes what the office holds,
// which an office ended by a signal neither stores nor unlocks.
StartedOfficeEnd end_started_office(const std::filesystem::path& data_dir,
                                    std::chrono::milliseconds grace = std::chrono::seconds(10),
                                    const std::function<void()>& before_end = {});

// What the application does with the office it started before ending it, and where its workbooks are:
// a managed state that set-up fills in and the shell's stop reads.
struct StartedOfficeStop {
    std::function<void()> store_and_close;
    std::filesystem::path workbooks_folder;
};

// Removes the ".~lock.{name}#" files in `folder` that an office of this user and host left when it
// ended without closing its workbooks (a crash, a signal), once no LibreOffice of this user runs: such a
// lock would have Calc report the workbook locked by another user. Locks of another host or user, and
// every lock while an office of this user runs, are kept. Answers how many were removed.
std::size_t remove_left_office_locks(const std::filesystem::path& folder,
                                     const std::filesystem::path& proc = "/proc");

}  // namespace quorvel
