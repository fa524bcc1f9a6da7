// The diff's view of an edited file: a workbook's rows as read_export_file reads them but each at its own
// place, or a CSV file's cells as texts in one buffer (its values are only ever null or a text, and null
// is exactly the empty text).
#include "sync/diff_rows.h"

#include "import/csv_reader.h"
#include "import/import_columns.h"
#include "import/spreadsheet.h"
#include "sync/diff_engine.h"

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace quorvel {
namespace {

using Json = nlohmann::json;

const Json& null_row_value() {
    static const Json null_value;
    return null_value;
}

class ImportedRows final : public DiffRows {
  public:
    explicit ImportedRows(const ImportedFile& file) : file_(file) {}
    ImportedRows(ImportedFile&& file, DateLocale locale)
        : owned_(std::move(file)), file_(owned_), release_(true), locale_(locale) {}

    const std::vector<std::string>& columns() const override { return file_.columns; }
    const std::optional<ExportMetadata>& metadata() const override { return file_.metadata; }
    std::size_t size() const override { return file_.rows.size(); }
    bool blank(std::size_t row) const override { return is_blank_row(file_.rows[row]); }
    void select(const std::vector<std::string>& names) override {
        names_ = names;
        serial_.assign(names.size(), false);
        marks_.assign(names.size(), 0);
        member_columns_.assign(names.size(), kAbsent);
        if (file_.serial_cells.empty() && file_.marked_cells.empty() && file_.decimal_marks.empty()) return;
        // A member holds the value of the last column of its name.
        std::unordered_map<std::string_view, std::size_t> column_of;
        for (std::size_t c = 0; c < file_.columns.size(); ++c)
            column_of.insert_or_assign(file_.columns[c], c);
        for (std::size_t i = 0; i < names.size(); ++i) {
            auto it = column_of.find(names[i]);
            if (it != column_of.end()) member_columns_[i] = it->second;
        }
    }
    void load(std::size_t row, std::vector<const Json*>& values) override {
        loaded_row_ = row;
        const Json& object = file_.rows[row];
        values.assign(names_.size(), &null_row_value());
        if (!file_.serial_cells.empty()) mark_serials(row);
        if (!file_.marked_cells.empty()) mark_cells(row);
        if (!object.is_object()) return;
        for (std::size_t i = 0; i < names_.size(); ++i) {
            auto it = object.find(names_[i]);
            if (it != object.end()) values[i] = &*it;
        }
    }
    bool serial(std::size_t index) const override { return index < serial_.size() && serial_[index]; }
    DateLocale date_locale() const override { return locale_; }
    std::uint8_t marks(std::size_t index) const override { return index < marks_.size() ? marks_[index] : 0; }
    DecimalMark decimal_mark(std::size_t index) const override {
        const std::size_t column = index < member_columns_.size() ? member_columns_[index] : kAbsent;
        return column < file_.decimal_marks.size() ? file_.decimal_marks[column] : DecimalMark::Point;
    }
    const std::string* shown_text(std::size_t index) const override {
        if (!(marks(index) & cell_mark::kShownText)) return nullptr;
        return shown_text_at(file_, loaded_row_, member_columns_[index]);
    }
    const std::string* merged_area(std::size_t index) const override {
        if (!(marks(index) & cell_mark::kMergedCover)) return nullptr;
        const MergedArea* area = merged_area_at(file_, loaded_row_, member_columns_[index]);
        return area ? &area->name : nullptr;
    }
    void release(std::size_t row) override {
        if (release_) owned_.rows[row] = nullptr;
    }

  private:
    static constexpr std::size_t kAbsent = static_cast<std::size_t>(-1);

    void mark_serials(std::size_t row) {
        std::fill(serial_.begin(), serial_.end(), false);
        const auto& cells = file_.serial_cells;
        auto it = std::lower_bound(cells.begin(), cells.end(), serial_cell_key(row, 0));
        for (; it != cells.end() && (*it >> 32) == row; ++it) {
            const std::size_t column = static_cast<std::size_t>(*it & 0xFFFFFFFFu);
            for (std::size_t i = 0; i < member_columns_.size(); ++i)
                if (member_columns_[i] == column) serial_[i] = true;
        }
    }

    void mark_cells(std::size_t row) {
        std::fill(marks_.begin(), marks_.end(), 0);
        const auto& cells = file_.marked_cells;
        auto it = std::lower_bound(cells.begin(), cells.end(), serial_cell_key(row, 0),
                                   [](const auto& cell, std::uint64_t key) { return cell.first < key; });
        for (; it != cells.end() && (it->first >> 32) == row; ++it) {
            const std::size_t column = static_cast<std::size_t>(it->first & 0xFFFFFFFFu);
            for (std::size_t i = 0; i < member_columns_.size(); ++i)
                if (member_columns_[i] == column) marks_[i] = it->second;
        }
    }

    ImportedFile owned_;
    const ImportedFile& file_;
    bool release_ = false;
    DateLocale locale_ = DateLocale::Iso;
    std::vector<std::string> names_;
    std::vector<std::size_t> member_columns_;  // per selected name: the column its member holds
    std::vector<bool> serial_;                 // per selected name, of the last load
    std::vector<std::uint8_t> marks_;          // per selected name, of the last load
    std::size_t loaded_row_ = 0;
};

// Every cell's text (after the date columns' rewriting) back to back; a row's cells are the `width`
// ends from row * width.
class CsvRows final : public DiffRows {
  public:
    const std::vector<std::string>& columns() const override { return columns_; }
    const std::optional<ExportMetadata>& metadata() const override { return metadata_; }
    std::size_t size() const override { return blank_.size(); }
    bool blank(std::size_t row) const override { return blank_[row]; }
    void select(const std::vector<std::string>& names) override {
        std::unordered_map<std::string_view, std::size_t> column_of;
        for (std::size_t c : members_)
            column_of.emplace(columns_[c], c);
        selected_.clear();
        for (const std::string& name : names) {
            auto it = column_of.find(name);
            selected_.push_back(it == column_of.end() ? kAbsent : it->second);
        }
        values_.assign(names.size(), Json());
    }
    void load(std::size_t row, std::vector<const Json*>& values) override {
        values.resize(selected_.size());
        for (std::size_t i = 0; i < selected_.size(); ++i) {
            Json& value = values_[i];
            const std::string_view text =
                selected_[i] == kAbsent ? std::string_view() : cell(row, selected_[i]);
            if (text.empty())
                value = nullptr;
            else if (value.is_string())
                value.get_ref<std::string&>().assign(text);
            else
                value = std::string(text);
            values[i] = &value;
        }
    }

    DateLocale date_locale() const override { return locale_; }
    DecimalMark decimal_mark(std::size_t index) const override {
        const std::size_t column = index < selected_.size() ? selected_[index] : kAbsent;
        return column < decimal_marks_.size() ? decimal_marks_[column] : DecimalMark::Point;
    }

    Status read(CsvReader& reader, const std::string& file_path, DateLocale locale,
                const ImportReadOptions& options) {
        locale_ = locale;
        auto header = reader.next_record(columns_);
        if (!header.ok())
            return make_app_error(codes::kIo, "Failed to read csv headers: " + header.error().message);
        metadata_ = read_sidecar(file_path);
        if (!*header) return ok_status();
        const std::vector<ColumnKind> kinds = column_kinds(columns_, metadata_);
        members_ = member_order(columns_);
        const std::size_t width = columns_.size();
        std::error_code ec;
        const auto file_size = std::filesystem::file_size(file_path, ec);
        if (!ec) text_.reserve(static_cast<std::size_t>(file_size));
        std::vector<std::string_view> fields;
        std::uint64_t values = 0;
        DecimalMarkEvidence decimal_marks(columns_, metadata_);
        while (true) {
            auto more = reader.next_record_views(fields);
            if (!more.ok()) return make_app_error(codes::kIo, "csv row failed: " + more.error().message);
            if (!*more) break;
            values += width;
            if (values > options.max_values) return too_many_values(blank_.size() + 1, width);
            for (std::size_t c = 0; c < width; ++c) {
                const std::string_view text = c < fields.size() ? fields[c] : std::string_view();
                if (text.empty() || kinds[c] == ColumnKind::Plain) {
                    decimal_marks.add(c, text);
                    text_ += text;
                } else {
                    auto canonical = date_column_text(text, kinds[c], locale);
                    text_ += canonical ? std::string_view(*canonical) : text;
                }
                ends_.push_back(text_.size());
            }
            bool blank = true;
            for (std::size_t c : members_)
                if (!cell(blank_.size(), c).empty()) blank = false;
            blank_.push_back(blank);
        }
        decimal_marks_ = decimal_marks.marks(columns_, metadata_);
        return ok_status();
    }

  private:
    static constexpr std::size_t kAbsent = static_cast<std::size_t>(-1);

    std::string_view cell(std::size_t row, std::size_t column) const {
        const std::size_t at = row * columns_.size() + column;
        const std::size_t begin = at == 0 ? 0 : ends_[at - 1];
        return std::string_view(text_).substr(begin, ends_[at] - begin);
    }

    std::vector<std::string> columns_;
    std::optional<ExportMetadata> metadata_;
    DateLocale locale_ = DateLocale::Iso;
    std::vector<DecimalMark> decimal_marks_;  // per column
    std::vector<std::size_t> members_;
    std::string text_;
    std::vector<std::size_t> ends_;
    std::vector<bool> blank_;
    std::vector<std::size_t> selected_;
    std::vector<Json> values_;
};

}  // namespace

std::unique_ptr<DiffRows> rows_of_imported_file(const ImportedFile& file) {
    return std::make_unique<ImportedRows>(file);
}

std::unique_ptr<DiffRows> rows_of_imported_file(ImportedFile&& file, DateLocale locale) {
    return std::make_unique<ImportedRows>(std::move(file), locale);
}

Result<std::unique_ptr<DiffRows>> read_diff_rows(const std::string& file_path, DateLocale locale,
                                                 const ImportReadOptions& options) {
    QV_TRY_ASSIGN(const bool workbook, check_export_path(file_path));
    if (workbook) {
        ImportReadOptions in_place = options;
        in_place.keep_row_places = true;
        QV_TRY_ASSIGN(ImportedFile file, read_export_file(file_path, locale, in_place));
        return rows_of_imported_file(std::move(file), locale);
    }
    auto opened = CsvReader::open(std::filesystem::path(file_path));
    if (!opened.ok()) return make_app_error(codes::kIo, "Failed to open csv: " + opened.error().message);
    auto rows = std::make_unique<CsvRows>();
    QV_TRY_STATUS(rows->read(**opened, file_path, locale, options));
    return std::unique_ptr<DiffRows>(std::move(rows));
}

}  // namespace quorvel
