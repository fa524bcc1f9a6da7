// read_live_sheet: the bridge's "read" answer as a LiveSheet.
#include "excel_live/live_sheet.h"

#include "excel_live/host_texts.h"

#include <algorithm>

namespace quorvel {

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
    if (table.columns.empty()) {
        const bool has_content = std::any_of(live.grid.begin(), live.grid.end(),
                                             [](const GridRow& row) { return !is_blank_row(row); });
        return make_app_error_owned(
            codes::kValidation,
            has_content ? "Sheet '" + sheet + "' needs its column headings (Id, Name, ...) in row 1."
                        : "Sheet '" + sheet + "' is empty");
    }

    std::optional<std::string> object;
    if (object_name && !object_name->empty()) {
        object = object_name;
    } else if (live.link) {
        object = live.link->object_name;
    }
    std::optional<std::string> connection = connection_name;
    if (!connection && live.link) connection = live.link->connection_name;

    ImportedFile& file = live.file;
    file.columns = std::move(table.columns);
    file.rows = std::move(table.records);
    file.row_count =
        file_rows
            ? file.rows.size()
            : static_cast<std::size_t>(std::count_if(live.grid.begin() + 1, live.grid.end(),
                                                     [](const GridRow& row) { return !is_blank_row(row); }));
    file.format = host_texts::live_format();
    file.file_path = "excel:" + workbook + "/" + sheet;
    if (object && !object->empty()) {
        ExportMetadata metadata;
        metadata.connection_name = connection.value_or("");
        metadata.object_name = *object;
        metadata.soql = live.link ? live.link->soql : std::string();
        metadata.exported_at = now;
        metadata.record_count = file.row_count;
        file.metadata = std::move(metadata);
    }
    return live;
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
