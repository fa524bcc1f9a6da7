// The single-object export: CSV with sidecar, or the "Data" / "Metadata" / "Picklists" workbook.
#include "export/query_export.h"

#include "core/ascii_case.h"
#include "core/clock.h"
#include "core/file_write.h"
#include "core/json_record.h"
#include "export/cell_rule.h"
#include "export/csv_writer.h"
#include "export/document_cells.h"
#include "export/document_xlsx.h"
#include "export/export_files.h"
#include "export/xlsx_book.h"
#include "query/soql_object.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <type_traits>

#include <unistd.h>

namespace quorvel {

namespace {

using OJson = nlohmann::ordered_json;

// The records of an export held as a tree.
struct TreeRecords {
    const OJson& records;

    std::size_t size() const { return records.size(); }
    // Calls row(i) for every record that is an object, whose cells cell(column position, ExportCell)
    // then gives; a failure of row or cell stops the walk and is the answer.
    template <typename Row, typename Cell>
    std::optional<std::string> walk(const std::vector<std::string>& columns, Row&& row, Cell&& cell) const {
        const ColumnIndex index(columns);
        for (std::size_t i = 0; i < records.size(); ++i) {
            const OJson& record = records[i];
            if (!record.is_object()) continue;
            if (auto failure = row(i)) return failure;
            std::optional<std::string> failure;
            index.for_each_cell(record, [&](std::size_t c, const ExportCell& value) {
                if (!failure) failure = cell(c, value);
            });
            if (failure) return failure;
        }
        return std::nullopt;
    }
    // The cells of the "Data" sheet, each through the workbook writer.
    static constexpr bool splices = false;
    std::optional<std::string> write_data_cells(const std::vector<std::string>& columns,
                                                XlsxSheet& sheet) const {
        lxw_row_t row_at = 0;
        return walk(
            columns,
            [&](std::size_t i) -> std::optional<std::string> {
                if (i + 1 >= LXW_ROW_MAX) return xlsx_error_text(LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE);
                row_at = static_cast<lxw_row_t>(i + 1);
                return std::nullopt;
            },
            [&](std::size_t c, const ExportCell& cell) -> std::optional<std::string> {
                lxw_error rc = sheet.write(row_at, static_cast<lxw_col_t>(c), cell);
                if (rc == LXW_ERROR_MAX_STRING_LENGTH_EXCEEDED)
                    return too_long_text_message(columns[c], record_id_text(records[row_at - 1]), row_at + 1,
                                                 cell_chars(cell.text));
                if (rc != LXW_NO_ERROR) return xlsx_error_text(rc);
                return std::nullopt;
            });
    }
    std::optional<std::string> finish_workbook(const std::filesystem::path&, const std::filesystem::path&,
                                               const std::vector<std::string>&) const {
        return std::nullopt;
    }

    // Writes the CSV record of each record that is an object.
    std::optional<std::string> write_csv_rows(const std::vector<std::string>& columns,
                                              CsvFileWriter& writer) const {
        const ColumnIndex index(columns);
        std::vector<std::string> fields(columns.size());
        for (const auto& record : records) {
            if (!record.is_object()) continue;
            for (auto& f : fields)
                f.clear();
            index.for_each_cell(record,
                                [&](size_t c, const ExportCell& cell) { fields[c] = csv_field_text(cell); });
            if (auto failure = writer.write_record(fields)) return failure;
        }
        return std::nullopt;
    }
};

// simdjson's count stops at 0xFFFFFF; a longer array is counted.
std::size_t element_count(simdjson::dom::array records) {
    std::size_t count = records.size();
    if (count < 0xFFFFFF) return count;
    count = 0;
    for ([[maybe_unused]] simdjson::dom::element record : records)
        ++count;
    return count;
}

// The CSV records of parsed records that are objects, each field appended straight to the writer's
// buffer, as TreeRecords writes them.
std::optional<std::string> write_document_rows(simdjson::dom::array records, std::size_t column_count,
                                               DocumentRow& row, CsvFileWriter& writer) {
    std::string& out = writer.pending();
    for (simdjson::dom::element record : records) {
        if (!record.is_object()) continue;
        row.fill(record.get_object().value_unsafe());
        const std::size_t start = out.size();
        for (std::size_t c = 0; c < column_count; ++c) {
            if (c) out.push_back(',');
            if (row.has(c)) append_csv_element(out, row.value(c));
        }
        // A record of no field or of one empty field still reads back as a record.
        if (out.size() == start) out.append("\"\"");
        out.push_back('\n');
        if (auto failure = writer.flush_if_full()) return failure;
    }
    return std::nullopt;
}

// The same records read in place from a parsed request.
struct DocumentRecords {
    simdjson::dom::array records;

    std::size_t size() const { return element_count(records); }
    // The workbook writer gets the header row only; the cells are spliced into its file once saved.
    static constexpr bool splices = true;
    mutable DocumentSheetCells cells;
    std::optional<std::string> write_data_cells(const std::vector<std::string>& columns,
                                                XlsxSheet& sheet) const {
        return scan_document_sheet(records, columns, sheet, cells);
    }
    std::optional<std::string> finish_workbook(const std::filesystem::path& book,
                                               const std::filesystem::path& out,
                                               const std::vector<std::string>& columns) const {
        return splice_document_sheet(book, out, records, columns, cells);
    }

    std::optional<std::string> write_csv_rows(const std::vector<std::string>& columns,
                                              CsvFileWriter& writer) const {
        DocumentRow row(columns);
        return write_document_rows(records, columns.size(), row, writer);
    }
};

// Records taken from a request while it arrives, batch by batch, written as DocumentRecords writes
// them; their number is known once they are written, and a body that turns out not to be JSON, or to
// repeat a member, is the failure instead of the file.
struct StreamRecords {
    StreamedRecords& stream;
    mutable std::size_t count = 0;
    mutable std::optional<AppError> body_failure;

    std::size_t size() const { return count; }
    std::optional<std::string> write_csv_rows(const std::vector<std::string>& columns,
                                              CsvFileWriter& writer) const {
        DocumentRow row(columns);
        for (;;) {
            const RecordsStep step = stream.next();
            if (step.kind == RecordsStep::Kind::End) return std::nullopt;
            if (step.kind == RecordsStep::Kind::Failed) {
                body_failure = stream.failure_error();
                return body_failure->message;
            }
            if (step.tree) {
                count += step.tree->size();
                if (auto failure = TreeRecords{*step.tree}.write_csv_rows(columns, writer)) return failure;
                continue;
            }
            count += element_count(step.batch);
            if (auto failure = write_document_rows(step.batch, columns.size(), row, writer)) return failure;
        }
    }
};

template <typename Records>
Status write_csv_file(const std::string& file_path, const std::vector<std::string>& columns,
                      const Records& records, ExportMetadata metadata, WhenExists when,
                      const BeforePlacing& before_placing = {}) {
    const std::filesystem::path target(file_path);
    const std::filesystem::path sidecar(file_path + ".meta.json");
    if (auto refusal = destination_refusal(target, when))
        return export_io_error("Failed to open csv: ", *refusal);
    if (auto refusal = destination_refusal(sidecar, when))
        return export_io_error("Failed to write metadata: ", *refusal);
    ExportTempFile csv_temp{temporary_sibling(target)};
    {
        CsvFileWriter writer;
        if (auto failure = writer.open(csv_temp.path))
            return export_io_error("Failed to open csv: ", *failure);
        if (auto failure = writer.write_record(columns))
            return export_io_error("csv write failed: ", *failure);
        if (auto failure = records.write_csv_rows(columns, writer))
            return export_io_error("csv write failed: ", *failure);
        if (auto failure = writer.finish()) return export_io_error("csv flush failed: ", *failure);
    }
    metadata.record_count = records.size();
    std::string text;
    try {
        text = json_record::to_pretty_text(export_metadata_to_json(metadata));
    } catch (const std::exception& e) {
        return export_io_error("Metadata serialise failed: ", e.what());
    }
    ExportTempFile meta_temp{temporary_sibling(sidecar)};
    if (auto failure = write_new_file(meta_temp.path, text))
        return export_io_error("Failed to write metadata: ", *failure);

    if (before_placing) before_placing(csv_temp.path, static_cast<std::int64_t>(records.size()));
    if (auto failure = move_into_place(csv_temp.path, target, when))
        return export_io_error("Failed to open csv: ", *failure);
    csv_temp.keep = true;
    if (auto failure = move_into_place(meta_temp.path, sidecar, when))
        return export_io_error("Failed to write metadata: ", *failure);
    meta_temp.keep = true;
    return ok_status();
}

}  // namespace

ColumnTypes column_types_from_describe(const DescribeResponse& describe,
                                       const std::vector<std::string>& columns) {
    ColumnTypes out;
    for (const auto& field : describe.fields) {
        if (std::find(columns.begin(), columns.end(), field.name) == columns.end()) continue;
        out.field_types[field.name] = field.field_type;
        if (field.field_type != "picklist" && field.field_type != "multipicklist") continue;
        std::vector<std::string> values;
        for (const auto& value : field.picklist_values)
            if (value.active) values.push_back(value.value);
        if (!values.empty()) out.picklists[field.name] = std::move(values);
    }
    return out;
}

std::vector<std::string> export_columns(const std::vector<std::string>& columns,
                                        const std::vector<std::string>& action_columns) {
    std::vector<std::string> out = columns;
    for (const auto& action : action_columns)
        if (std::find(out.begin(), out.end(), action) == out.end()) out.push_back(action);
    return out;
}

Status write_csv_export(const std::string& file_path, const std::vector<std::string>& columns,
                        const OJson& records, const ExportMetadata& metadata, WhenExists when) {
    return write_csv_file(file_path, columns, TreeRecords{records}, metadata, when);
}

Status write_csv_export(const std::string& file_path, const std::vector<std::string>& columns,
                        simdjson::dom::array records, const ExportMetadata& metadata, WhenExists when) {
    return write_csv_file(file_path, columns, DocumentRecords{records, {}}, metadata, when);
}

namespace {

template <typename Records>
Status write_xlsx_file(const std::string& file_path, const std::vector<std::string>& columns,
                       const Records& records, const ExportMetadata& metadata,
                       const std::map<std::string, std::vector<std::string>>& picklists, WhenExists when,
                       const BeforePlacing& before_placing = {}) {
    const std::filesystem::path target(file_path);
    if (auto refusal = destination_refusal(target, when))
        return export_io_error("Failed to save xlsx: ", *refusal);
    ExportTempFile temp{temporary_sibling(target)};
    // Rows go out in order on every sheet, so the workbook can stream them instead of holding them.
    auto created = XlsxBook::create(temp.path, true);
    if (!created) return export_io_error("Failed to save xlsx: ", "the workbook could not be created");
    XlsxBook& book = *created;

    auto data = book.add_sheet("Data");
    if (!data.sheet) return export_io_error("Sheet name failed: ", data.refusal);
    XlsxSheet& sheet = *data.sheet;
    if (columns.size() > LXW_COL_MAX)
        return export_io_error("Header write failed: ",
                               xlsx_error_text(LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE));
    for (size_t c = 0; c < columns.size(); ++c) {
        lxw_error rc = sheet.write_text(0, static_cast<lxw_col_t>(c), columns[c], book.bold());
        if (rc != LXW_NO_ERROR) return export_io_error("Header write failed: ", xlsx_error_text(rc));
    }
    if (auto failure = records.write_data_cells(columns, sheet))
        return export_io_error("xlsx write failed: ", *failure);

    struct LongPicklist {
        lxw_col_t column;
        std::string header;
        const std::vector<std::string>* values;
    };
    std::vector<LongPicklist> long_picklists;
    const std::uint32_t last_row = last_validation_row(records.size());
    for (size_t c = 0; c < columns.size(); ++c) {
        auto found = picklists.find(columns[c]);
        if (found == picklists.end() || found->second.empty()) continue;
        const auto col = static_cast<lxw_col_t>(c);
        if (picklist_needs_sheet(found->second))
            long_picklists.push_back({col, columns[c], &found->second});
        else
            sheet.add_list_validation(1, last_row, col, found->second);
    }
    sheet.fit_columns();

    auto meta = book.add_sheet("Metadata");
    if (!meta.sheet) return export_io_error("Metadata sheet name failed: ", meta.refusal);
    XlsxSheet& ms = *meta.sheet;
    const std::pair<const char*, std::string> rows[] = {
        {"Exported by", "Quorvel"},
        {"Connection", metadata.connection_name},
        {"Object", metadata.object_name},
        {"Record count", std::to_string(metadata.record_count)},
        {"Exported at (unix)", std::to_string(metadata.exported_at)},
        {"SOQL", metadata.soql},
    };
    auto meta_write = [&](lxw_row_t row, lxw_col_t col, const std::string& text,
                          lxw_format* format) -> Status {
        lxw_error rc = ms.write_text(row, col, text, format);
        if (rc != LXW_NO_ERROR) return export_io_error("Meta write failed: ", xlsx_error_text(rc));
        return ok_status();
    };
    lxw_row_t row = 0;
    for (const auto& [label, value] : rows) {
        QV_TRY_STATUS(meta_write(row, 0, label, book.bold()));
        QV_TRY_STATUS(meta_write(row, 1, value, nullptr));
        ++row;
    }
    if (metadata.org_id) {
        QV_TRY_STATUS(meta_write(row, 0, "Org Id", book.bold()));
        QV_TRY_STATUS(meta_write(row, 1, *metadata.org_id, nullptr));
    }
    row = 7;
    QV_TRY_STATUS(meta_write(row, 0, "Field", book.bold()));
    QV_TRY_STATUS(meta_write(row, 1, "Salesforce type", book.bold()));
    for (const auto& column : columns) {
        ++row;
        auto type = metadata.field_types.find(column);
        QV_TRY_STATUS(meta_write(row, 0, column, nullptr));
        QV_TRY_STATUS(
            meta_write(row, 1, type == metadata.field_types.end() ? "unknown" : type->second, nullptr));
    }
    ms.fit_columns();

    if (!long_picklists.empty()) {
        if (auto refusal = write_long_picklists(
                book, long_picklists, [&](const LongPicklist& p, const std::string& formula) {
                    sheet.add_formula_validation(1, last_row, p.column, formula);
                }))
            return export_io_error("Picklists sheet name failed: ", *refusal);
    }

    if (auto failure = book.save()) return export_io_error("Failed to save xlsx: ", *failure);
    ExportTempFile spliced{temporary_sibling(target)};
    if (auto failure = records.finish_workbook(temp.path, spliced.path, columns))
        return export_io_error("Failed to save xlsx: ", *failure);
    const ExportTempFile& done = records.splices ? spliced : temp;
    if (before_placing) before_placing(done.path, static_cast<std::int64_t>(records.size()));
    if (auto failure = move_into_place(done.path, target, when))
        return export_io_error("Failed to save xlsx: ", *failure);
    (records.splices ? spliced : temp).keep = true;
    return ok_status();
}

}  // namespace

Status write_xlsx_export(const std::string& file_path, const std::vector<std::string>& columns,
                         const OJson& records, const ExportMetadata& metadata,
                         const std::map<std::string, std::vector<std::string>>& picklists, WhenExists when) {
    return write_xlsx_file(file_path, columns, TreeRecords{records}, metadata, picklists, when);
}

Status write_xlsx_export(const std::string& file_path, const std::vector<std::string>& columns,
                         simdjson::dom::array records, const ExportMetadata& metadata,
                         const std::map<std::string, std::vector<std::string>>& picklists, WhenExists when) {
    return write_xlsx_file(file_path, columns, DocumentRecords{records, {}}, metadata, picklists, when);
}

namespace {

// The commonest failure in words the user can act on; the system's own text ("No such file or directory")
// does not say which folder is missing, nor that a file stands in its place.
std::optional<AppError> missing_folder(const std::string& file_path, const std::string& prefix) {
    if (auto fault = destination_folder_fault(file_path)) return export_io_error(prefix, *fault);
    return std::nullopt;
}

// The object the rows belong to is the one the SOQL reads: a caller's object that differs (a screen
// still showing the object picked before the SOQL was typed) would label the file, its metadata and a
// later push with another object. The caller's spelling is kept when it names the same object; without
// a readable FROM the caller's object is all there is.
std::optional<std::string> exported_object(const QueryExportRequest& request) {
    std::optional<std::string> read = soql_from_object(request.soql);
    if (!read) return request.object_name;
    if (request.object_name && ascii_iequals(*request.object_name, *read)) return request.object_name;
    return read;
}

template <typename Records>
Result<ExportHistoryEntry> export_records(const DbHandle& db, const ObjectDescriber& describe,
                                          const QueryExportRequest& request, const Records& records,
                                          const std::function<std::int64_t()>& now) {
    const std::vector<std::string> actions = request.action_columns.value_or(std::vector<std::string>{});
    const std::vector<std::string> columns = export_columns(request.columns, actions);

    const std::optional<std::string> object_name = exported_object(request);
    ColumnTypes types;
    if (object_name) {
        auto described = describe(*object_name);
        if (described.ok()) types = column_types_from_describe(*described, columns);
    }
    for (const auto& action : actions)
        types.field_types[action] = kActionFieldType;

    ExportMetadata metadata;
    metadata.connection_name = request.connection_name;
    metadata.org_id = request.org_id;
    metadata.object_name = object_name.value_or("");
    metadata.soql = request.soql;
    metadata.exported_at = now();
    metadata.record_count = records.size();
    metadata.field_types = types.field_types;

    constexpr bool streamed = std::is_same_v<Records, StreamRecords>;
    if (request.format == "csv" || request.format == "xlsx")
        if (auto missing =
                missing_folder(request.file_path,
                               request.format == "csv" ? "Failed to open csv: " : "Failed to save xlsx: "))
            return *missing;

    ExportHistoryEntry row;
    row.query_id = request.query_id;
    row.connection_id = request.connection_id;
    row.file_path = request.file_path;
    row.format = request.format;
    OwedExportRow owed(std::move(row), now);
    const BeforePlacing before_placing = owed.before_placing();
    if (request.format == "xlsx" && !streamed) {
        if constexpr (!streamed)
            QV_TRY_STATUS(write_xlsx_file(request.file_path, columns, records, metadata, types.picklists,
                                          request.when_exists, before_placing));
    } else if (request.format == "csv") {
        Status written = write_csv_file(request.file_path, columns, records, metadata, request.when_exists,
                                        before_placing);
        if constexpr (streamed)
            if (records.body_failure) return *records.body_failure;
        QV_TRY_STATUS(written);
    } else {
        return make_app_error_owned(codes::kValidation, "Unsupported export format: " + request.format);
    }
    QV_TRY_STATUS(owed.insert(db));
    return owed.entry();
}

}  // namespace

Result<ExportHistoryEntry> export_query_results(const DbHandle& db, const ObjectDescriber& describe,
                                                const QueryExportRequest& request, const OJson& records,
                                                const std::function<std::int64_t()>& now) {
    return export_records(db, describe, request, TreeRecords{records}, now);
}

Result<ExportHistoryEntry> export_query_results(const DbHandle& db, const ObjectDescriber& describe,
                                                const QueryExportRequest& request,
                                                simdjson::dom::array records,
                                                const std::function<std::int64_t()>& now) {
    return export_records(db, describe, request, DocumentRecords{records, {}}, now);
}

Result<ExportHistoryEntry> export_query_results(const DbHandle& db, const ObjectDescriber& describe,
                                                const QueryExportRequest& request, StreamedRecords& records,
                                                const std::function<std::int64_t()>& now) {
    if (request.format != "xlsx")
        return export_records(db, describe, request, StreamRecords{records, 0, std::nullopt}, now);
    // The workbook's sheet is written in two passes over the records, so they are parsed whole.
    const RecordsStep all = records.whole();
    if (all.kind != RecordsStep::Kind::Batch) return records.failure_error();
    if (all.tree) return export_records(db, describe, request, TreeRecords{*all.tree}, now);
    return export_records(db, describe, request, DocumentRecords{all.batch, {}}, now);
}

}  // namespace quorvel
