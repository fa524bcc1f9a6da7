// Temporary files written beside a file the user named (an export, a saved image) exist only until they
// are renamed into place or removed. While one exists, a note in the "unfinished-files" folder of the data
// folder names it, so that the next start removes the temporaries a kill or a crash left in the user's
// folders, and nothing else there.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// The folder that holds the notes, set once at start-up (a second call keeps the first). Until it is
// set nothing is recorded.
void init_unfinished_files(const std::filesystem::path& folder);

// "{target}.tmp-{12 hex digits}": a new temporary name beside `target`.
std::filesystem::path temporary_name_beside(const std::filesystem::path& target);

// Whether a file name has the form temporary_name_beside gives.
bool is_temporary_name(std::string_view file_name);

// One temporary: noted when made, and on destruction removed unless `keep` (set once it has been renamed
// into place), its note removed either way. The file itself is created by whoever writes it.
class UnfinishedFile {
  public:
    explicit UnfinishedFile(std::filesystem::path temporary);
    ~UnfinishedFile();
    UnfinishedFile(const UnfinishedFile&) = delete;
    UnfinishedFile& operator=(const UnfinishedFile&) = delete;

    std::filesystem::path path;
    bool keep = false;

  private:
    std::filesystem::path note_;
};

// A file put in place whose record (its history row) is written only after the rename: while the record
// is owed, a note in the same folder names the file, the very file it is (device, inode, size and last
// write), and the record, so that a stop between the rename and the record leaves the next start the record
// to keep. Made just before `temporary` is renamed to `target`; removed on destruction, once the record is
// kept or the file was never placed.
class PlacementNote {
  public:
    PlacementNote(const std::filesystem::path& temporary, const std::filesystem::path& target,
                  std::string_view record);
    ~PlacementNote();
    PlacementNote(const PlacementNote&) = delete;
    PlacementNote& operator=(const PlacementNote&) = delete;

  private:
    std::filesystem::path note_;
};

// A record a placement note kept for a file that reached its place, and the note.
struct PlacedRecord {
    std::string record;
    std::filesystem::path note;
};

// At start-up: the records of placement notes written before `started` whose target is still the file
// the temporary was. The notes of files that never reached their place are removed; the others stay
// until forget_placed_record, once the record is kept, so that a stop meanwhile loses none.
std::vector<PlacedRecord> placed_records(std::filesystem::file_time_type started);
void forget_placed_record(const PlacedRecord& placed);

// At start-up: removes each temporary that a note written before `started` names, when it is still a
// plain file of the temporary form, and every such note. Answers the temporaries removed.
std::vector<std::filesystem::path> remove_unfinished_files(std::filesystem::file_time_type started);

}  // namespace quorvel
