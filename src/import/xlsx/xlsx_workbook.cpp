// The xlsx workbook: its package read when it opens, the shared strings on the first sheet read (a
// failure to load them is the answer of every sheet read after it), and each sheet streamed from its part.
#include "import/spreadsheet.h"
#include "import/xlsx/package.h"
#include "import/xlsx/shared_strings.h"
#include "import/xlsx/sheet_stream.h"
#include "import/xlsx/styles.h"

#include <algorithm>
#include <utility>

namespace quorvel {
namespace {

std::uint64_t held_size(const Cell& cell) {
    std::uint64_t size = sizeof(std::pair<std::uint32_t, Cell>);
    if (auto* text = std::get_if<std::string>(&cell)) size += text->capacity();
    if (auto* iso = std::get_if<IsoDateTimeCell>(&cell)) size += iso->text.capacity();
    if (auto* iso = std::get_if<IsoDurationCell>(&cell)) size += iso->text.capacity();
    return size;
}

class XlsxWorkbook final : public Workbook {
  public:
    XlsxWorkbook(std::unique_ptr<ZipArchive> zip, SpreadsheetLimits limits)
        : zip_(std::move(zip)), limits_(limits) {}

    Status load();

    const std::vector<SheetInfo>& sheets() const override { return sheets_; }
    bool uses_1904_dates() const override { return date1904_; }
    Status for_each_row(std::string_view sheet_name,
                        const std::function<Status(SheetRow&&)>& on_row) override;
    Result<CellRange> read_sheet(std::string_view sheet_name) override;
    Status for_each_cell(std::string_view sheet_name, const CellVisitor& on_cell) override;

  private:
    Status load_shared_strings();
    // The part of a sheet, with the shared strings loaded for it.
    Result<const std::string*> sheet_part(std::string_view sheet_name);
    AppError too_much_held() const {
        return make_app_error(codes::kIo, "the sheet holds more than " +
                                              std::to_string(limits_.max_held_bytes) +
                                              " bytes of cells, too many to read at once");
    }

    std::unique_ptr<ZipArchive> zip_;
    SpreadsheetLimits limits_;
    std::vector<SheetInfo> sheets_;
    std::vector<std::string> sheet_parts_;
    bool date1904_ = false;
    xlsx::CellStyles styles_;
    std::string shared_strings_part_;
    bool shared_strings_loaded_ = false;
    Status shared_strings_status_;
    xlsx::SharedStrings shared_strings_;
};

Status XlsxWorkbook::load() {
    QV_TRY_ASSIGN(xlsx::Package package, xlsx::read_package(*zip_, limits_));
    sheets_ = std::move(package.sheets);
    sheet_parts_ = std::move(package.sheet_parts);
    date1904_ = package.date1904;
    shared_strings_part_ = std::move(package.shared_strings_part);
    if (!package.styles_part.empty() && zip_->contains(package.styles_part)) {
        QV_TRY_ASSIGN(styles_, xlsx::read_cell_styles(*zip_, package.styles_part, limits_));
    }
    return ok_status();
}

Status XlsxWorkbook::load_shared_strings() {
    if (shared_strings_loaded_) return shared_strings_status_;
    shared_strings_loaded_ = true;
    shared_strings_status_ = xlsx::read_shared_strings(*zip_, shared_strings_part_, limits_, shared_strings_);
    // Strings read before a failure are no part of any sheet's answer.
    if (!shared_strings_status_.ok()) shared_strings_ = {};
    return shared_strings_status_;
}

Result<const std::string*> XlsxWorkbook::sheet_part(std::string_view sheet_name) {
    for (size_t i = 0; i < sheets_.size(); ++i) {
        if (sheets_[i].name != sheet_name) continue;
        if (sheet_parts_[i].empty() || !zip_->contains(sheet_parts_[i]))
            return make_app_error(codes::kIo, "the part of sheet '" + sheets_[i].name + "' is missing");
        QV_TRY_STATUS(load_shared_strings());
        return &sheet_parts_[i];
    }
    return make_app_error(codes::kIo, "Worksheet '" + std::string(sheet_name) + "' not found");
}

Status XlsxWorkbook::for_each_row(std::string_view sheet_name,
                                  const std::function<Status(SheetRow&&)>& on_row) {
    QV_TRY_ASSIGN(const std::string* part, sheet_part(sheet_name));
    return xlsx::stream_sheet(*zip_, *part, limits_, {shared_strings_.strings, styles_}, on_row);
}

Status XlsxWorkbook::for_each_cell(std::string_view sheet_name, const CellVisitor& on_cell) {
    QV_TRY_ASSIGN(const std::string* part, sheet_part(sheet_name));
    // Counted as read_sheet counts the rows and cells it would hold.
    std::uint64_t held = shared_strings_.held_bytes;
    bool in_row = false;
    std::uint32_t row_index = 0;
    return xlsx::scan_sheet_cells(
        *zip_, *part, limits_, {shared_strings_.strings, styles_},
        [&](std::uint32_t row, std::uint32_t column, const CellView& cell) -> Status {
            if (!in_row || row != row_index) held += sizeof(SheetRow);
            in_row = true;
            row_index = row;
            held += sizeof(std::pair<std::uint32_t, Cell>);
            if (cell.kind == CellView::Kind::Text || cell.kind == CellView::Kind::IsoDateTime ||
                cell.kind == CellView::Kind::IsoDuration)
                held += std::max<std::uint64_t>(cell.text.size(), 15);
            if (held > limits_.max_held_bytes) return too_much_held();
            return on_cell(row, column, cell);
        },
        [&]() -> Status {
            in_row = false;
            return ok_status();
        });
}

Result<CellRange> XlsxWorkbook::read_sheet(std::string_view sheet_name) {
    QV_TRY_ASSIGN(const std::string* part, sheet_part(sheet_name));
    std::vector<SheetRow> rows;
    std::vector<CellArea> merged;
    std::uint64_t held = shared_strings_.held_bytes;
    xlsx::SheetContext context{shared_strings_.strings, styles_, [&](const CellArea& area) {
                                   held += sizeof(CellArea);
                                   merged.push_back(area);
                               }};
    QV_TRY_STATUS(xlsx::stream_sheet(*zip_, *part, limits_, context, [&](SheetRow&& row) -> Status {
        held += sizeof(SheetRow);
        for (const auto& [col, cell] : row.cells)
            held += held_size(cell);
        if (held > limits_.max_held_bytes) return too_much_held();
        rows.push_back(std::move(row));
        return ok_status();
    }));
    if (held > limits_.max_held_bytes) return too_much_held();
    CellRange range(std::move(rows));
    range.merged_areas = std::move(merged);
    return range;
}

Result<std::unique_ptr<Workbook>> finish_open(Result<std::unique_ptr<ZipArchive>> zip,
                                              const SpreadsheetLimits& limits) {
    if (!zip.ok()) return std::move(zip).error();
    (*zip)->limit_unpack_ratio({limits.max_unpack_ratio, limits.unpack_ratio_grace_bytes});
    auto workbook = std::make_unique<XlsxWorkbook>(std::move(zip).value(), limits);
    QV_TRY_STATUS(workbook->load());
    return std::unique_ptr<Workbook>(std::move(workbook));
}

}  // namespace

Result<std::unique_ptr<Workbook>> open_xlsx_workbook(const std::filesystem::path& path,
                                                     const SpreadsheetLimits& limits) {
    return finish_open(ZipArchive::open_file(path, kXlsxFileLimit), limits);
}

Result<std::unique_ptr<Workbook>> open_xlsx_workbook_from_memory(std::string bytes,
                                                                 const SpreadsheetLimits& limits) {
    return finish_open(ZipArchive::open_memory(std::move(bytes)), limits);
}

}  // namespace quorvel
