// Notes of the temporaries in the user's folders, and their removal at the next start.
#include "core/unfinished_files.h"

#include "core/app_globals.h"
#include "core/clock.h"
#include "core/file_write.h"
#include "core/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>

namespace quorvel {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTemporaryMark = ".tmp-";
constexpr size_t kTemporaryDigits = 12;

// Never destroyed: a temporary may still end on a pool thread while static objects are torn down.
SetOnce<fs::path>& notes_folder() {
    static SetOnce<fs::path>* folder = new SetOnce<fs::path>();
    return *folder;
}

std::string hex_digits(size_t bytes) {
    static const char* const hex = "0123456789abcdef";
    std::string out;
    for (unsigned char b : random_bytes(bytes)) {
        out.push_back(hex[b >> 4]);
        out.push_back(hex[b & 15]);
    }
    return out;
}

constexpr std::string_view kPlacementExtension = ".placed";

// A new note of `extension` holding `text`, or an empty path when none could be made. Only the notes
// folder itself is created: a data folder that is gone is never made again.
fs::path write_note(const fs::path& folder, std::string_view extension, const std::string& text) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
    for (int attempt = 0; attempt < 4; ++attempt) {
        fs::path note = folder / (hex_digits(8) + std::string(extension));
        const int fd = ::open(note.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kPrivateFileMode);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return {};
        }
        const bool whole = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::close(fd);
        if (whole) return note;
        ::unlink(note.c_str());
        return {};
    }
    return {};
}

// A note holding `temporary`'s absolute path and a line break.
fs::path write_note(const fs::path& folder, const fs::path& temporary) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(temporary, ec);
    if (ec) return {};
    return write_note(folder, ".note", absolute.string() + "\n");
}

// The notes of `extension` in the notes folder written before `started`: a note of this process's own
// work is newer than the start.
std::vector<fs::path> notes_before(std::string_view extension, fs::file_time_type started) {
    std::vector<fs::path> notes;
    auto folder = notes_folder().get();
    if (!folder) return notes;
    std::error_code ec;
    for (fs::directory_iterator it(*folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        if (it->path().extension() != extension) continue;
        std::error_code timed;
        if (fs::last_write_time(it->path(), timed) >= started || timed) continue;
        notes.push_back(it->path());
    }
    return notes;
}

// What tells the very file apart: its device and inode, and, since a freed inode is soon given to a new
// file, its size and the time of its last write, which a rename keeps.
std::string file_identity(const struct stat& st) {
    return std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + " " + std::to_string(st.st_size) +
           " " + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
}

}  // namespace

void init_unfinished_files(const fs::path& folder) {
    (void)notes_folder().set(folder);
}

fs::path temporary_name_beside(const fs::path& target) {
    fs::path out = target;
    out += std::string(kTemporaryMark) + hex_digits(kTemporaryDigits / 2);
    return out;
}

bool is_temporary_name(std::string_view name) {
    const size_t tail = kTemporaryMark.size() + kTemporaryDigits;
    if (name.size() <= tail) return false;
    const std::string_view end = name.substr(name.size() - tail);
    if (!end.starts_with(kTemporaryMark)) return false;
    for (char c : end.substr(kTemporaryMark.size()))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

UnfinishedFile::UnfinishedFile(fs::path temporary) : path(std::move(temporary)) {
    if (auto folder = notes_folder().get()) note_ = write_note(*folder, path);
}

UnfinishedFile::~UnfinishedFile() {
    if (!keep && !path.empty()) ::unlink(path.c_str());
    if (!note_.empty()) ::unlink(note_.c_str());
}

PlacementNote::PlacementNote(const fs::path& temporary, const fs::path& target, std::string_view record) {
    auto folder = notes_folder().get();
    struct stat st {};
    std::error_code ec;
    const fs::path absolute = fs::absolute(target, ec);
    if (!folder || ec || ::stat(temporary.c_str(), &st) != 0) return;
    note_ = write_note(*folder, kPlacementExtension,
                       absolute.string() + "\n" + file_identity(st) + "\n" + std::string(record));
}

PlacementNote::~PlacementNote() {
    if (!note_.empty()) ::unlink(note_.c_str());
}

std::vector<PlacedRecord> placed_records(fs::file_time_type started) {
    std::vector<PlacedRecord> records;
    for (const fs::path& note : notes_before(kPlacementExtension, started)) {
        FileText text = read_whole_file(note);
        const size_t first = text.bytes.find('\n');
        const size_t second = first == std::string::npos ? first : text.bytes.find('\n', first + 1);
        if (!text.error && second != std::string::npos) {
            const fs::path target(text.bytes.substr(0, first));
            struct stat st {};
            if (target.is_absolute() && ::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                file_identity(st) == text.bytes.substr(first + 1, second - first - 1)) {
                records.push_back({text.bytes.substr(second + 1), note});
                continue;
            }
        }
        ::unlink(note.c_str());
    }
    return records;
}

void forget_placed_record(const PlacedRecord& placed) {
    ::unlink(placed.note.c_str());
}

std::vector<fs::path> remove_unfinished_files(fs::file_time_type started) {
    std::vector<fs::path> removed;
    for (const fs::path& note : notes_before(".note", started)) {
        FileText text = read_whole_file(note);
        if (!text.error && text.bytes.size() > 1 && text.bytes.back() == '\n') {
            const fs::path temporary(text.bytes.substr(0, text.bytes.size() - 1));
            struct stat st {};
            // Only a plain file that still has the temporary's form: nothing else of the user's is touched.
            if (temporary.is_absolute() && temporary.string().find('\0') == std::string::npos &&
                is_temporary_name(temporary.filename().string()) && ::lstat(temporary.c_str(), &st) == 0 &&
                S_ISREG(st.st_mode) && ::unlink(temporary.c_str()) == 0)
                removed.push_back(temporary);
        }
        ::unlink(note.c_str());
    }
    return removed;
}

}  // namespace quorvel
