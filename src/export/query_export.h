// Exporting a query result that the front end holds to a CSV file with its "{file}.meta.json" sidecar,
// or to a workbook with the sheets "Data", "Metadata" and, for long picklists, a hidden "Picklists".
// Every successful export leaves one export history row, which is the answer.
#pragma once

#include "core/app_error.h"
#include "core/db_handle.h"
#include "core/file_write.h"
#include "core/streamed_records.h"
#include "export/export_history.h"
#include "import/export_metadata.h"
#include "salesforce/records.h"

#include <simdjson.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

// Describes one object of the export's connection.
using ObjectDescriber = std::function<Result<DescribeResponse>(const std::string& object_name)>;

struct QueryExportRequest {
    std::string connection_id;
    std::string connection_name;
    // The organization id of the connection's org, kept in the file's metadata; none when it is not known.
    std::optional<std::string> org_id;
    // The object the caller believes the rows belong to; the SOQL's own FROM object wins over it.
    std::optional<std::string> object_name;
    std::optional<std::string> query_id;
    std::string soql;
    std::vector<std::string> columns;
    std::string file_path;
    std::string format;
    std::optional<std::vector<std::string>> action_columns;
    // An existing file at file_path (or its sidecar) is replaced only when the call says so.
    WhenExists when_exists = WhenExists::Refuse;
};

inline constexpr const char* kActionFieldType = "quorvel_action";

// What the describe tells an export about its columns: the type of each column that is a field of the
// object, and the active picklist values (in the describe's order) of its picklist columns.
struct ColumnTypes {
    std::map<std::string, std::string> field_types;
    std::map<std::string, std::vector<std::string>> picklists;
};
ColumnTypes column_types_from_describe(const DescribeResponse& describe,
                                       const std::vector<std::string>& columns);

// `columns` followed by each action column not already among them.
std::vector<std::string> export_columns(const std::vector<std::string>& columns,
                                        const std::vector<std::string>& action_columns);

// The CSV file and its sidecar, each written under a temporary name and renamed into place only when
// both are complete. A file already at either name is replaced only with `when` Replace, and never
// when it is read-only (destination_refusal); a replaced file keeps its permission bits.
Status write_csv_export(const std::string& file_path, const std::vector<std::string>& columns,
                        const nlohmann::ordered_json& records, const ExportMetadata& metadata,
                        WhenExists when = WhenExists::Refuse);

// The same, from records read in place from a parsed request.
Status write_csv_export(const std::string& file_path, const std::vector<std::string>& columns,
                        simdjson::dom::array records, const ExportMetadata& metadata,
                        WhenExists when = WhenExists::Refuse);

// The workbook, written under a temporary name and renamed into place once saved; an existing file as
// for the CSV file.
Status write_xlsx_export(const std::string& file_path, const std::vector<std::string>& columns,
                         const nlohmann::ordered_json& records, const ExportMetadata& metadata,
                         const std::map<std::string, std::vector<std::string>>& picklists,
                         WhenExists when = WhenExists::Refuse);

// The same, from records read in place from a parsed request.
Status write_xlsx_export(const std::string& file_path, const std::vector<std::string>& columns,
                         simdjson::dom::array records, const ExportMetadata& metadata,
                         const std::map<std::string, std::vector<std::string>>& picklists,
                         WhenExists when = WhenExists::Refuse);

// The whole command: describe, write, record. `records` must be a JSON array.
Result<ExportHistoryEntry> export_query_results(const DbHandle& db, const ObjectDescriber& describe,
                                                const QueryExportRequest& request,
                                                const nlohmann::ordered_json& records,
                                                const std::function<std::int64_t()>& now);
// The same, from records read in place from a parsed request.
Result<ExportHistoryEntry> export_query_results(const DbHandle& db, const ObjectDescriber& describe,
                                                const QueryExportRequest& request,
                                                simdjson::dom::array records,
                                                const std::function<std::int64_t()>& now);

// The same, from records a request brings while it arrives, read to their end (see streamed_arg).
Result<ExportHistoryEntry> export_query_results(const DbHandle& db, const ObjectDescriber& describe,
                                                const QueryExportRequest& request, StreamedRecords& records,
                                                const std::function<std::int64_t()>& now);

}  // namespace quorvel
