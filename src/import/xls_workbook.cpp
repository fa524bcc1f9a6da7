// Excel 97-2003 (.xls) workbooks through libfreexl: its sheets, and each sheet's cells with dates turned
// back into the serial numbers the file stores, so they read like the xlsx reader's.
#include "core/picked_file.h"
#include "import/dates.h"
#include "import/spreadsheet.h"

#include <freexl.h>

#include <charconv>
#include <string>
#include <utility>

namespace quorvel {
namespace {

std::string freexl_error_text(int code) {
    switch (code) {
        case FREEXL_FILE_NOT_FOUND:
            return "the file does not exist or cannot be read";
        case FREEXL_INSUFFICIENT_MEMORY:
            return "not enough memory to read the workbook";
        case FREEXL_INVALID_CFBF_HEADER:
        case FREEXL_CFBF_INVALID_SIGNATURE:
            return "not an Excel 97-2003 workbook (no compound document header)";
        case FREEXL_CFBF_READ_ERROR:
        case FREEXL_CFBF_SEEK_ERROR:
            return "not an Excel 97-2003 workbook, or one cut short";
        case FREEXL_BIFF_WORKBOOK_NOT_FOUND:
            return "the compound document holds no workbook stream";
        case FREEXL_BIFF_INVALID_BOF:
        case FREEXL_BIFF_INVALID_SST:
        case FREEXL_BIFF_ILLEGAL_SST_INDEX:
            return "the workbook stream is damaged";
        case FREEXL_INVALID_CHARACTER:
        case FREEXL_UNSUPPORTED_CHARSET:
            return "the workbook's text encoding cannot be converted";
        default:
            return "the workbook is damaged (FreeXL error " + std::to_string(code) + ")";
    }
}

AppError xls_error(const std::string& what, int code) {
    return make_app_error_owned(codes::kIo, what + ": " + freexl_error_text(code));
}

// Reads exactly `digits` decimal digits at `pos`.
bool read_number(std::string_view text, size_t& pos, size_t digits, std::int64_t& out) {
    if (pos + digits > text.size()) return false;
    auto [end, ec] = std::from_chars(text.data() + pos, text.data() + pos + digits, out);
    if (ec != std::errc() || end != text.data() + pos + digits) return false;
    pos += digits;
    return true;
}

bool read_separator(std::string_view text, size_t& pos, char separator) {
    if (pos >= text.size() || text[pos] != separator) return false;
    ++pos;
    return true;
}

// "YYYY-MM-DD" as days since 1899-12-30, the 1900 date system's day 0.
bool date_serial(std::string_view text, size_t& pos, double& serial) {
    std::int64_t year = 0, month = 0, day = 0;
    if (!read_number(text, pos, 4, year) || !read_separator(text, pos, '-') ||
        !read_number(text, pos, 2, month) || !read_separator(text, pos, '-') ||
        !read_number(text, pos, 2, day))
        return false;
    if (!is_valid_civil_date(year, month, day)) return false;
    const CivilDate date{static_cast<std::int32_t>(year), static_cast<std::uint32_t>(month),
                         static_cast<std::uint32_t>(day)};
    serial = static_cast<double>(days_from_civil(date) - days_from_civil(CivilDate{1899, 12, 30}));
    return true;
}

// "HH:MM:SS" as a fraction of a day.
bool time_fraction(std::string_view text, size_t& pos, double& fraction) {
    std::int64_t hour = 0, minute = 0, second = 0;
    if (!read_number(text, pos, 2, hour) || !read_separator(text, pos, ':') ||
        !read_number(text, pos, 2, minute) || !read_separator(text, pos, ':') ||
        !read_number(text, pos, 2, second))
        return false;
    if (hour > 23 || minute > 59 || second > 59) return false;
    fraction = static_cast<double>(hour * 3600 + minute * 60 + second) / 86400.0;
    return true;
}

// FreeXL hands dates, date-times and times over as text; the cell becomes the serial again, in the
// workbook's own date system. A text that does not parse stays text.
Cell date_cell(unsigned char type, const char* text, bool date1904) {
    const std::string_view value = text ? text : "";
    size_t pos = 0;
    double serial = 0, fraction = 0;
    bool parsed = false;
    if (type == FREEXL_CELL_DATE) {
        parsed = date_serial(value, pos, serial);
    } else if (type == FREEXL_CELL_DATETIME) {
        parsed = date_serial(value, pos, serial) && read_separator(value, pos, ' ') &&
                 time_fraction(value, pos, fraction);
    } else {
        parsed = time_fraction(value, pos, fraction);
    }
    if (!parsed || pos != value.size()) return std::string(value);
    if (date1904 && type != FREEXL_CELL_TIME) serial -= 1462;  // 1904-01-01 is day 0 there
    return DateTimeCell{serial + fraction};
}

class FreexlHandle {
  public:
    FreexlHandle() = default;
    FreexlHandle(const FreexlHandle&) = delete;
    FreexlHandle& operator=(const FreexlHandle&) = delete;
    ~FreexlHandle() {
        if (handle_) freexl_close(handle_);
    }
    const void** out() { return &handle_; }
    const void* get() const { return handle_; }

  private:
    const void* handle_ = nullptr;
};

class XlsWorkbook final : public Workbook {
  public:
    const std::vector<SheetInfo>& sheets() const override { return sheets_; }
    bool uses_1904_dates() const override { return date1904_; }

    Status for_each_row(std::string_view sheet_name,
                        const std::function<Status(SheetRow&&)>& on_row) override {
        size_t index = 0;
        while (index < sheets_.size() && sheets_[index].name != sheet_name)
            ++index;
        if (index == sheets_.size())
            return make_app_error_owned(codes::kIo, "Worksheet '" + std::string(sheet_name) + "' not found");
        if (int rc = freexl_select_active_worksheet(handle_.get(), static_cast<unsigned short>(index));
            rc != FREEXL_OK)
            return xls_error("cannot select the worksheet", rc);
        unsigned int rows = 0;
        unsigned short columns = 0;
        if (int rc = freexl_worksheet_dimensions(handle_.get(), &rows, &columns); rc != FREEXL_OK)
            return xls_error("cannot read the worksheet's size", rc);
        for (unsigned int r = 0; r < rows; ++r) {
            SheetRow row;
            row.index = r;
            for (unsigned short c = 0; c < columns; ++c) {
                FreeXL_CellValue value;
                if (int rc = freexl_get_cell_value(handle_.get(), r, c, &value); rc != FREEXL_OK)
                    return xls_error("cannot read a cell", rc);
                Cell cell;
                switch (value.type) {
                    case FREEXL_CELL_INT:
                        cell = static_cast<std::int64_t>(value.value.int_value);
                        break;
                    case FREEXL_CELL_DOUBLE:
                        cell = value.value.double_value;
                        break;
                    case FREEXL_CELL_TEXT:
                    case FREEXL_CELL_SST_TEXT:
                        cell = std::string(value.value.text_value ? value.value.text_value : "");
                        break;
                    case FREEXL_CELL_DATE:
                    case FREEXL_CELL_DATETIME:
                    case FREEXL_CELL_TIME:
                        cell = date_cell(value.type, value.value.text_value, date1904_);
                        break;
                    default:
                        continue;
                }
                row.cells.emplace_back(c, std::move(cell));
            }
            if (!row.cells.empty()) QV_TRY_STATUS(on_row(std::move(row)));
        }
        return ok_status();
    }

    FreexlHandle handle_;
    std::vector<SheetInfo> sheets_;
    bool date1904_ = false;
};

}  // namespace

Result<std::unique_ptr<Workbook>> open_xls_workbook(const std::filesystem::path& path) {
    // The library opens the file by its name and reads it whole.
    if (auto refused = check_picked_file(path, kXlsFileLimit))
        return make_app_error_owned(codes::kIo, std::move(*refused));
    auto book = std::make_unique<XlsWorkbook>();
    if (int rc = freexl_open(path.c_str(), book->handle_.out()); rc != FREEXL_OK)
        return xls_error("cannot open the workbook", rc);
    unsigned int info = 0;
    if (freexl_get_info(book->handle_.get(), FREEXL_BIFF_PASSWORD, &info) == FREEXL_OK &&
        info == FREEXL_BIFF_OBFUSCATED)
        return make_app_error(codes::kIo, "the workbook is password-protected");
    if (freexl_get_info(book->handle_.get(), FREEXL_BIFF_DATEMODE, &info) == FREEXL_OK)
        book->date1904_ = info == FREEXL_BIFF_DATEMODE_1904;
    unsigned int count = 0;
    if (int rc = freexl_get_info(book->handle_.get(), FREEXL_BIFF_SHEET_COUNT, &count); rc != FREEXL_OK)
        return xls_error("cannot list the worksheets", rc);
    for (unsigned int i = 0; i < count && i <= 0xFFFF; ++i) {
        const char* name = nullptr;
        if (int rc = freexl_get_worksheet_name(book->handle_.get(), static_cast<unsigned short>(i), &name);
            rc != FREEXL_OK)
            return xls_error("cannot read a worksheet name", rc);
        book->sheets_.push_back(SheetInfo{name ? name : "", SheetVisibility::Visible});
    }
    return std::unique_ptr<Workbook>(std::move(book));
}

}  // namespace quorvel
