// Writing a whole file so that readers only ever see the old content or the complete new one, and the
// rules for putting a finished file at a name the user chose.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

// Writes `bytes` to a temporary file beside `path` and renames it over `path`. Returns the operating
// system's description of the failure, or nullopt; on failure `path` is untouched and no temporary
// file stays behind. For the application's own files: the file is its owner's alone (0600).
std::optional<std::string> write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// What a write to a name the user chose may do to a file already there: the call says Replace only once
// the user has agreed to it.
enum class WhenExists { Refuse, Replace };

// Why a file may not be written at `path`, as a sentence naming it, or nullopt: something is there and
// `when` is Refuse, a folder is there, or a read-only file is there (refused even when replacing).
// Asked before a long write begins; move_into_place asks again at its end.
std::optional<std::string> destination_refusal(const std::filesystem::path& path, WhenExists when);

// Why no file can be made at `path` for want of its folder, as a sentence that says what to do, or
// nullopt: the folder does not exist ("the folder {f} does not exist. Choose a folder that exists, or
// create it first."), or a file stands where a folder of the path should be ("{f} is a file, not a
// folder. Choose a folder to save in.").
std::optional<std::string> destination_folder_fault(const std::filesystem::path& path);

// Why a file the user named could not be made at `path` (a temporary beside it counts as the file), for
// the system's error `err` (0 when unknown), in words that say what happened and what to do: a missing
// folder or a file in its way, a name too long for the disk, a folder that may not be written or is on
// a read-only disk; the system's own text otherwise.
std::string user_file_failure_text(const std::filesystem::path& path, int err);

// Puts the complete `temporary` at `path`. With Refuse only when nothing is there, in one step, so a
// file that appeared meanwhile is kept; with Replace over a file, which the new one takes the place
// and the permission bits of. The refusal or the system's description of the failure, `temporary`
// then removed; nullopt once it is in place.
std::optional<std::string> move_into_place(const std::filesystem::path& temporary,
                                           const std::filesystem::path& path, WhenExists when);

// write_file_atomically for a file the user named: refused as destination_refusal says, the
// temporary noted while it exists (core/unfinished_files.h), made with the mode the user's umask gives
// a new file, and put in place by move_into_place.
std::optional<std::string> write_user_file(const std::filesystem::path& path, std::string_view bytes,
                                           WhenExists when);

// The whole content of a file, or the operating system's description of the failure.
struct FileText {
    std::string bytes;
    std::optional<std::string> error;
};
FileText read_whole_file(const std::filesystem::path& path);

}  // namespace quorvel
