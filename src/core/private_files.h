// The data folder holds org records, saved queries, chats and pools: it is its owner's alone. The folder
// and the folders in it are 0700 and the files the application makes there 0600, whatever the umask;
// files the user asked for in folders of the user's own (exports, saved images) keep the user's umask.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

// The mode of a file the application makes in the data folder.
inline constexpr mode_t kPrivateFileMode = 0600;
// The mode a file the user named is made with, in a folder of the user's own: the umask decides.
inline constexpr mode_t kUserFileMode = 0666;

// Makes `folder` and any missing folders above it, each new one 0700, and makes `folder` itself 0700
// when it was there already. A `folder` that is a link, or another user's, is refused. The system's
// description of the failure, or nullopt.
std::optional<std::string> make_private_folder(const std::filesystem::path& folder);

// make_private_folder, but a `folder` that was there already keeps its mode: for what takes the data
// folder before set-up, whose make_folder_private tells by that mode whether an earlier version left
// the folder open.
std::optional<std::string> make_missing_private_folders(const std::filesystem::path& folder);

// At start: when `folder` is there and not yet 0700, each entry of it whose name `made_here` says the
// application makes, with all below it, loses the group and other bits it has (a file made 0644 by an
// earlier version becomes 0600), and then `folder` is made as make_private_folder makes it; a folder
// already 0700 is not walked. What else the user keeps there is left as it is. Links are
// neither followed nor changed, and nothing another user owns is touched. The system's description of
// the first failure, or nullopt; a failure on one entry does not stop the others.
std::optional<std::string> make_folder_private(const std::filesystem::path& folder,
                                               const std::function<bool(std::string_view name)>& made_here);

// Takes group and other bits off the file at `path`, when it is a plain file this user owns: for a file
// a library made with the umask's mode (a DuckDB pool). False when its mode could not be set.
bool make_file_private(const std::filesystem::path& path);

// fopen for writing ("wb" or "ab") of a file that, when new, is made kPrivateFileMode; a link at `path`
// is not followed (ELOOP).
std::FILE* open_private_file(const std::filesystem::path& path, bool append);

// While one is held, files made by this process get no group or other bits whatever mode they are asked
// for: the umask is 077 from the first hold to the last release, then as it was. For a library that makes
// its files itself (DuckDB's pool file and its .wal), so that they are the owner's from the moment they
// are made. Another thread's file made meanwhile is made owner-only too, which shares nothing it meant to.
class PrivateUmaskHold {
  public:
    PrivateUmaskHold();
    ~PrivateUmaskHold();
    PrivateUmaskHold(const PrivateUmaskHold&) = delete;
    PrivateUmaskHold& operator=(const PrivateUmaskHold&) = delete;
};

// open(2) of the entry named by `path`'s last part inside its folder (openat on the folder), never
// following a link there: a link in the application's folders fails with ELOOP. O_CLOEXEC is added.
// The descriptor, or -1 with errno set.
int open_without_links(const std::filesystem::path& path, int flags, mode_t mode = kPrivateFileMode);

// A new folder "quorvel-{uid}-{stem}-{random}" in the shared `temp_dir` (/tmp), 0700 and this user's, for
// one piece of work; its remover is the caller. The name is never guessable ahead of time, and one that
// is already there (whoever made it) is passed over for another, so no other account can take it away.
// `random_part` gives the random part (tests choose it); the system's description of the failure, or
// the folder.
struct PrivateTempFolder {
    std::filesystem::path path;
    std::optional<std::string> failure;
};
PrivateTempFolder make_private_temp_folder(const std::filesystem::path& temp_dir, std::string_view stem,
                                           const std::function<std::string()>& random_part = {});

// Why `folder` cannot be the data folder, or nothing: it must belong to this user and be writable by
// nobody else, since whoever may write there can put a link in place of the database or the log. The
// text says which and how to mend it. A folder that does not exist has nothing wrong with it yet.
std::optional<std::string> data_folder_refusal(const std::filesystem::path& folder);

}  // namespace quorvel
