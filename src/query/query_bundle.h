// Saved-query bundle files ("quorvel-queries-v1"): writing a chosen part of the library to a file and
// reading a file into the library without clashing names or duplicate entries.
#pragma once

#include "core/app_error.h"
#include "core/db_handle.h"
#include "core/file_write.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

inline constexpr const char* kSavedQueryBundleFormat = "quorvel-queries-v1";
// Later versions of the format keep this prefix and stay readable.
inline constexpr const char* kSavedQueryBundlePrefix = "quorvel-queries-";
// The refusal of a file that does not read as a bundle, whatever the reader stumbled on.
inline constexpr const char* kNotAQueryFile = "This is not a saved-queries file exported by Quorvel";

struct SavedQueryBundleItem {
    std::string name;
    std::string soql_text;
    std::optional<std::string> object_name;
};

struct SavedQueryBundle {
    std::string format;
    std::int64_t exported_at = 0;
    std::vector<SavedQueryBundleItem> queries;
};

struct SavedQueryImportSummary {
    std::uint64_t total_in_file = 0;
    std::uint64_t imported = 0;
    std::uint64_t renamed = 0;
    std::uint64_t skipped_duplicates = 0;
};

nlohmann::ordered_json saved_query_import_summary_to_json(const SavedQueryImportSummary& summary);

// The file text: indented, two blanks per level, no final line break.
std::string write_saved_query_bundle(const SavedQueryBundle& bundle);

// Reads the file text; the refusal is the reader's description (the format tag is not tested here).
Result<SavedQueryBundle> read_saved_query_bundle(std::string_view text);

// Writes the saved queries (all, or those whose ids are listed) in name order; answers the count. A file
// already at `file_path` is replaced only with `when` Replace, never a read-only one, and keeps its
// permission bits; IO_ERROR "Failed to write file: {}" otherwise.
Result<std::uint64_t> export_saved_queries_to_file(const DbHandle& db, const std::filesystem::path& file_path,
                                                   const std::optional<std::vector<std::string>>& query_ids,
                                                   std::int64_t now, WhenExists when = WhenExists::Refuse);

// Adds the file's queries to the library: entries already there (same name, same trimmed SOQL) are
// skipped, taken names get " (2)", " (3)", ...; every new row has no connection and `now` as its times.
Result<SavedQueryImportSummary> import_saved_queries_from_file(const DbHandle& db,
                                                               const std::filesystem::path& file_path,
                                                               std::int64_t now);

}  // namespace quorvel
