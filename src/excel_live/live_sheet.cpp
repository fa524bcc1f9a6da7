// read_live_sheet: the bridge's "read" answer as a LiveSheet.
#include "excel_live/live_sheet.h"

#include "core/white_space.h"
#include "excel_live/host_texts.h"
#include "excel_live/read_answer.h"

#include <algorithm>

namespace quorvel {
namespace {

// The file part of a sheet read (its rows, if any, already in place), or the refusal of a sheet without
// headings.
Status fill_live_file(ImportedFile& file, std::vector<std::string> columns, bool has_content,
                      std::size_t row_count, const std::optional<LiveLink>& link, const std::string& workbook,
                      const std::string& sheet, const std::optional<std::string>& object_name,
                      const std::optional<std::string>& connection_name, std::int64_t now) {
    if (columns.empty())
        return make_app_error_owned(
            codes::kValidation,
            has_content ? "Sheet '" + sheet + "' needs its column headings (Id, Name, ...) in row 1."
                        : "Sheet '" + sheet + "' is empty");

    std::optional<std::string> object;
    if (object_name && !object_name->empty()) {
        object = object_name;
    } else if (link) {
        object = link->object_name;
    }
    std::optional<std::string> connection = connection_name;
    if (!connection && link) connection = link->connection_name;

    file.columns = std::move(columns);
    file.row_count = row_count;
    file.format = host_texts::live_format();
    file.file_path = "excel:" + workbook + "/" + sheet;
    if (object && !object->empty()) {
        ExportMetadata metadata;
        metadata.connection_name = connection.value_or("");
        metadata.object_name = *object;
        metadata.soql = link ? link->soql : std::string();
        metadata.exported_at = now;
        metadata.record_count = file.row_count;
        file.metadata = std::move(metadata);
    }
    return ok_status();
}

}  // namespace

Result<LiveSheet> live_sheet_from_read(const BridgeJson& out, const std::string& workbook,
                                       const std::string& sheet,
                                       const std::optional<std::string>& object_name,
                                       const std::optional<std::string>& connection_name, std::int64_t now) {
    return live_sheet_from_read(BridgeJson(out), workbook, sheet, object_name, connection_name, now);
}

Result<LiveSheet> live_sheet_from_read(BridgeJson&& out, const std::string& workbook,
                                       const std::string& sheet,
                                       const std::optional<std::string>& object_name,
                                       const std::optional<std::string>& connection_name, std::int64_t now,
                                       bool file_rows) {
    LiveSheet live;
    Grid links;
    if (out.is_object()) {
        auto member = [&](const char* key) {
            auto it = out.find(key);
            return it == out.end() ? BridgeJson() : std::move(*it);
        };
        links = take_grid(member("links"));
        live.grid = take_grid(member("rows"));
        BridgeJson base = member("base");
        if (base.is_array()) live.base = take_grid(std::move(base));
    }
    out = nullptr;
    for (LiveLink& link : read_link_rows(links)) {
        if (link.sheet == sheet) {
            live.link = std::move(link);
            break;
        }
    }

    SheetTable table = sheet_table(live.grid, file_rows);
    const bool has_content = std::any_of(live.grid.begin(), live.grid.end(),
                                         [](const GridRow& row) { return !is_blank_row(row); });
    const std::size_t row_count =
        file_rows || live.grid.empty()
            ? table.records.size()
            : static_cast<std::size_t>(std::count_if(live.grid.begin() + 1, live.grid.end(),
                                                     [](const GridRow& row) { return !is_blank_row(row); }));
    live.file.rows = std::move(table.records);
    QV_TRY_STATUS(fill_live_file(live.file, std::move(table.columns), has_content, row_count, live.link,
                                 workbook, sheet, object_name, connection_name, now));
    return live;
}

Result<CompactLiveSheet> compact_live_sheet_from_text(std::string_view text, const std::string& workbook,
                                                      const std::string& sheet,
                                                      const std::optional<std::string>& object_name,
                                                      const std::optional<std::string>& connection_name,
                                                      std::int64_t now) {
    QV_TRY_ASSIGN(ReadAnswer answer, read_answer_of_text(text));
    CompactLiveSheet live;
    live.grid = std::move(answer.rows);
    live.base = std::move(answer.base);
    for (LiveLink& link : read_link_rows(answer.links)) {
        if (link.sheet == sheet) {
            live.link = std::move(link);
            break;
        }
    }
    const CompactGrid& grid = live.grid;
    std::vector<std::string> columns;
    for (std::size_t c = 0; !grid.empty() && c < grid.row_size(0); ++c) {
        auto heading = grid.text(0, c);
        std::string trimmed = heading ? trimmed_copy(*heading) : std::string();
        if (!trimmed.empty()) columns.push_back(std::move(trimmed));
    }
    std::size_t row_count = 0;
    for (std::size_t r = 1; r < grid.size(); ++r)
        row_count += grid.blank_row(r) ? 0 : 1;
    const bool has_content = row_count > 0 || (!grid.empty() && !grid.blank_row(0));
    QV_TRY_STATUS(fill_live_file(live.file, std::move(columns), has_content, row_count, live.link, workbook,
                                 sheet, object_name, connection_name, now));
    return live;
}

Result<CompactLiveSheet> read_compact_live_sheet(const BridgeTextCall& call, const std::string& workbook,
                                                 const std::string& sheet,
                                                 const std::optional<std::string>& object_name,
                                                 const std::optional<std::string>& connection_name,
                                                 std::int64_t now) {
    QV_TRY_ASSIGN(std::string text,
                  run_bridge_text_task(call, "read", BridgeJson{{"workbook", workbook}, {"sheet", sheet}}));
    return compact_live_sheet_from_text(text, workbook, sheet, object_name, connection_name, now);
}

Result<LiveSheet> read_live_sheet(const BridgeCall& call, const std::string& workbook,
                                  const std::string& sheet, const std::optional<std::string>& object_name,
                                  const std::optional<std::string>& connection_name, std::int64_t now,
                                  bool file_rows) {
    QV_TRY_ASSIGN(BridgeJson out,
                  run_bridge_task(call, "read", BridgeJson{{"workbook", workbook}, {"sheet", sheet}}));
    return live_sheet_from_read(std::move(out), workbook, sheet, object_name, connection_name, now,
                                file_rows);
}

}  // namespace quorvel
