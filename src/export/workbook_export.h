// The multi-sheet workbook export of a related-object view: one data sheet per object of the view with
// the parent's name beside each lookup, types and drop-downs from each describe, a "Metadata" sheet
// ending in the whole definition ("quorvel-workbook-v1") and a hidden "Picklists" sheet when needed.
#pragma once

#include "core/app_error.h"
#include "core/file_write.h"
#include "core/json_record.h"
#include "export/export_history.h"
#include "export/query_export.h"
#include "salesforce/records.h"
#include "view/related_view.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

inline constexpr const char* kWorkbookFormat = "quorvel-workbook-v1";
inline constexpr const char* kDisplayOnlyPrefix = "[Quorvel] ";

struct WorkbookRequest {
    std::string connection_id;
    std::string connection_name;
    std::string anchor_object;
    std::string anchor_soql;
    std::vector<RelatedSpec> related;
    std::string file_path;
};

// Object or array form; the refusal is the reader's text ("missing field `file_path`").
std::optional<std::string> read_workbook_request(const json_record::Json& value, WorkbookRequest& out);

struct WorkbookSheet {
    std::string sheet_name;
    std::string object_name;
    std::vector<std::string> columns;
    std::vector<RecordJson> records;
    std::optional<std::string> parent_field;
    std::optional<std::string> parent_sheet;
    std::map<std::string, std::string> field_types;
    std::map<std::string, std::vector<std::string>> picklists;
};

struct WorkbookSheetMetadata {
    std::string sheet_name;
    std::string object_name;
    std::uint64_t record_count = 0;
    std::map<std::string, std::string> field_types;
    std::optional<std::string> parent_field;
    std::optional<std::string> parent_sheet;
    std::vector<std::string> display_only_columns;
};

struct WorkbookMetadata {
    std::string format = kWorkbookFormat;
    std::string connection_name;
    std::string anchor_object;
    std::string anchor_soql;
    std::int64_t exported_at = 0;
    std::vector<WorkbookSheetMetadata> sheets;
};

nlohmann::ordered_json workbook_metadata_to_json(const WorkbookMetadata& metadata);

// The base cut to leave room for the suffix (counted in Unicode scalar values), then the suffix.
std::string sheet_name_candidate(const std::string& base, const std::string& suffix);

// The plural of the object (less * / : ? [ \ ], at most 31 characters), else with " ({parent_field})",
// else with " (2)" to " (999)": the first that no name in use matches ignoring ASCII case.
std::string choose_sheet_name(const std::string& object_name, const std::optional<std::string>& parent_field,
                              const std::vector<std::string>& names_in_use);

// Writes the workbook under a temporary name beside `file_path` and renames it into place once saved,
// `before_placing` told right before. A file already there is replaced only with `when` Replace, never
// a read-only one, and keeps its permission bits.
Status write_workbook(const std::string& file_path, const std::vector<WorkbookSheet>& sheets,
                      const WorkbookMetadata& metadata, WhenExists when = WhenExists::Refuse,
                      const BeforePlacing& before_placing = {});

// Expands a view of the export's connection.
using ViewExpander = std::function<Result<std::vector<ExpandedSheet>>(const ViewDefinition& view)>;

// The whole command; the total number of records over all sheets. A file at file_path that `when` does
// not let it replace is refused before the org is asked for anything.
Result<std::uint64_t> export_workbook(const ViewExpander& expand, const ObjectDescriber& describe,
                                      const WorkbookRequest& request,
                                      const std::function<std::int64_t()>& now,
                                      WhenExists when = WhenExists::Refuse,
                                      const BeforePlacing& before_placing = {});

}  // namespace quorvel
