// The live workbook a pull creates: a visible data sheet with the records, the hidden links sheet that
// ties it to its connection, query and base snapshot, and (for a coloured workbook) two very hidden
// copies of the records with the defined names and conditional formats that make the office colour
// every changed, conflicting, incoming, missing and new cell by itself. Also its file names in the
// Quillet folder, and opening it in the office and waiting until the office lists it.
//
// Writing fails with "IO_ERROR" "Writing the workbook failed: {}"; the bridge's errors pass unchanged.
#pragma once

#include "core/app_error.h"
#include "excel_live/bridge_runner.h"
#include "excel_live/live_links.h"
#include "query/query_rows.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quorvel {

inline constexpr const char* kBaseSheetName = "Quorvel Base";
inline constexpr const char* kSfSheetName = "Quorvel Salesforce";
// The conditional formats and lookup ranges reach this many rows below the records.
inline constexpr std::uint64_t kSpareRows = 1000;
// A picklist whose values weigh this much (bytes plus one per value) gets no drop-down.
inline constexpr std::uint64_t kDropDownWeightLimit = 250;

struct LiveWorkbookRequest {
    std::string file_label;
    std::string sheet_name;
    // Row 0: the column names (texts); then one row per record, as long as row 0.
    std::vector<std::vector<nlohmann::json>> rows;
    std::vector<std::size_t> text_columns;
    LiveLink link;
    std::vector<std::size_t> writable_columns;
    std::vector<std::size_t> required_columns;
    // Column name -> active values in Salesforce's order, in the description's order.
    std::vector<std::pair<std::string, std::vector<std::string>>> picklists;
    // The records held as the query brought them, in place of rows 1 on: `rows` then holds the headings
    // alone, and the cell of record r under heading c is records->cell(r, record_columns[c]).
    std::shared_ptr<const QueryRows> records;
    std::vector<std::size_t> record_columns;
    // Asked between rows while the file is written: true stops it ("Writing the workbook failed: stopped").
    std::function<bool()> stopped;
};

// The number of records the workbook holds, wherever they are kept.
std::size_t live_record_count(const LiveWorkbookRequest& request);

// A valid worksheet name from a label: forbidden characters blanked, trimmed, outer apostrophes dropped,
// 31 characters at most, "Salesforce" for nothing, " data" after a reserved name.
std::string clean_sheet_name(const std::string& label);
// A file stem: forbidden characters blanked and white space collapsed; "Salesforce" for nothing.
std::string workbook_file_stem(const std::string& file_label);
// "{stem}.xlsx" for n = 1, "{stem} ({n}).xlsx" after.
std::string workbook_file_candidate(const std::string& stem, std::uint64_t n);

// Row 0 holds "Id", there is a record and a writable column.
bool is_coloured_workbook(const LiveWorkbookRequest& request);
// Whether a picklist gets a drop-down: some values, all free of commas (the list form would split a
// value and refuse it), weighing less than kDropDownWeightLimit.
bool picklist_gets_drop_down(const std::vector<std::string>& values);
// The sheet name as a formula names it: apostrophes doubled, the whole in apostrophes.
std::string quoted_sheet_name(const std::string& name);
// The lookup of the same record's field on hidden sheet `hidden` (without the leading "=").
std::string lookup_name_formula(const std::string& data_sheet, const std::string& id_letters,
                                const std::string& last_letters, std::uint64_t last_row,
                                const std::string& hidden);

// Builds the whole workbook and saves it to `path`, creating or replacing it.
Status save_live_workbook(const LiveWorkbookRequest& request, const std::filesystem::path& path);

// Takes the first free name for `stem` in `folder` by creating the file exclusively (a name on disk or
// among `open_names`, byte for byte, is taken). Returns the file name; the empty file holds the name
// until the workbook is renamed over it.
Result<std::string> reserve_workbook_file(const std::filesystem::path& folder, const std::string& stem,
                                          const std::vector<std::string>& open_names);

struct LiveWorkbookWait {
    std::chrono::milliseconds limit{30'000};
    std::chrono::milliseconds every{500};
};

using QuilletFolder = std::function<Result<std::filesystem::path>()>;

// Blocking (one task of the blocking pool): status, the folder, the name, the file, "open", then
// "status" until the office lists the file. Returns the file name.
Result<std::string> write_live_workbook(const BridgeCall& call, const LiveWorkbookRequest& request,
                                        const QuilletFolder& folder, const LiveWorkbookWait& wait = {});

}  // namespace quorvel
