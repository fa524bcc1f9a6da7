// The xlsx reader: package relationships, workbook and styles through pugixml (small parts, read whole
// under a cap), shared strings and sheets through the streaming pull reader.
#include "core/utf8.h"
#include "import/spreadsheet.h"
#include "import/xml_pull.h"
#include "import/zip_archive.h"

#include <pugixml.hpp>

#include <algorithm>
#include <charconv>
#include <map>
#include <optional>

namespace quorvel {
namespace {

constexpr std::uint32_t kMaxRows = 1'048'576;
constexpr std::uint32_t kMaxColumns = 16'384;

std::string_view local_name(const char* name) {
    std::string_view view(name);
    size_t colon = view.find(':');
    return colon == std::string_view::npos ? view : view.substr(colon + 1);
}

pugi::xml_node child(pugi::xml_node node, std::string_view local) {
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
        if (c.type() == pugi::node_element && local_name(c.name()) == local) return c;
    }
    return {};
}

template <typename F>
void for_children(pugi::xml_node node, std::string_view local, F&& f) {
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
        if (c.type() == pugi::node_element && local_name(c.name()) == local) f(c);
    }
}

const char* attr(pugi::xml_node node, std::string_view local) {
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
        if (local_name(a.name()) == local) return a.value();
    }
    return nullptr;
}

std::optional<std::uint64_t> parse_index(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n'))
        text.remove_prefix(1);
    while (!text.empty() &&
           (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' || text.back() == '\r'))
        text.remove_suffix(1);
    std::uint64_t value = 0;
    auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::optional<double> parse_number(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n'))
        text.remove_prefix(1);
    while (!text.empty() &&
           (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' || text.back() == '\r'))
        text.remove_suffix(1);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    double value = 0;
    auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (result.ptr != text.data() + text.size()) return std::nullopt;
    if (result.ec == std::errc::result_out_of_range) return std::nullopt;
    if (result.ec != std::errc()) return std::nullopt;
    return value;
}

// Office documents escape characters XML cannot carry as _xHHHH_ ("_x000D_" is a carriage return,
// "_x005F_" an underscore).
std::string unescape_ooxml(std::string text) {
    if (text.find("_x") == std::string::npos) return text;
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        if (text[i] == '_' && i + 6 < text.size() && text[i + 1] == 'x' && text[i + 6] == '_') {
            unsigned value = 0;
            auto result = std::from_chars(text.data() + i + 2, text.data() + i + 6, value, 16);
            if (result.ec == std::errc() && result.ptr == text.data() + i + 6 &&
                !(value >= 0xD800 && value <= 0xDFFF)) {
                utf8_append(out, static_cast<char32_t>(value));
                i += 7;
                continue;
            }
        }
        out += text[i++];
    }
    return out;
}

// Whether a number format shows a date, a time or a duration: any of d, m, y, h, s outside quoted
// text, escapes, fill and padding characters and bracketed colours, conditions and locales ([h], [mm]
// and [ss] are elapsed-time codes and count).
bool is_date_format_code(std::string_view code) {
    for (size_t i = 0; i < code.size(); ++i) {
        char c = code[i];
        if (c == '"') {
            size_t end = code.find('"', i + 1);
            if (end == std::string_view::npos) return false;
            i = end;
        } else if (c == '\\' || c == '_' || c == '*') {
            ++i;
        } else if (c == '[') {
            size_t end = code.find(']', i + 1);
            if (end == std::string_view::npos) return false;
            std::string_view inner = code.substr(i + 1, end - i - 1);
            if (!inner.empty()) {
                char first = static_cast<char>(inner[0] | 0x20);
                bool same = std::all_of(inner.begin(), inner.end(),
                                        [&](char x) { return static_cast<char>(x | 0x20) == first; });
                if (same && (first == 'h' || first == 'm' || first == 's')) return true;
            }
            i = end;
        } else {
            char l = static_cast<char>(c | 0x20);
            if (((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) &&
                (l == 'd' || l == 'm' || l == 'y' || l == 'h' || l == 's'))
                return true;
        }
    }
    return false;
}

bool is_builtin_date_format(std::uint64_t id) {
    return (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) ||
           (id >= 50 && id <= 58) || (id >= 71 && id <= 81);
}

std::optional<CellErrorKind> error_kind(std::string_view text) {
    if (text == "#DIV/0!") return CellErrorKind::Div0;
    if (text == "#N/A") return CellErrorKind::NA;
    if (text == "#NAME?") return CellErrorKind::Name;
    if (text == "#NULL!") return CellErrorKind::Null;
    if (text == "#NUM!") return CellErrorKind::Num;
    if (text == "#REF!") return CellErrorKind::Ref;
    if (text == "#VALUE!") return CellErrorKind::Value;
    if (text == "#GETTING_DATA") return CellErrorKind::GettingData;
    return std::nullopt;
}

// Joins a relationship target to the folder of the part that names it.
std::string resolve_target(std::string_view base_dir, std::string_view target) {
    std::string path;
    if (!target.empty() && target.front() == '/')
        path = std::string(target.substr(1));
    else
        path = std::string(base_dir) + std::string(target);
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        std::string part = path.substr(start, slash - start);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = slash + 1;
    }
    std::string out;
    for (const auto& part : parts) {
        if (!out.empty()) out += '/';
        out += part;
    }
    return out;
}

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

  private:
    Result<pugi::xml_document> load_part(const std::string& name) const;
    Result<std::map<std::string, std::pair<std::string, std::string>>> load_relationships(
        const std::string& rels_part, std::string_view base_dir) const;
    Status load_styles(const std::string& part);
    Status load_shared_strings();
    Status stream_sheet(const std::string& part, const std::function<Status(SheetRow&&)>& on_row);

    std::unique_ptr<ZipArchive> zip_;
    SpreadsheetLimits limits_;
    std::vector<SheetInfo> sheets_;
    std::vector<std::string> sheet_parts_;
    bool date1904_ = false;
    std::vector<bool> date_styles_;
    std::string shared_strings_part_;
    bool shared_strings_loaded_ = false;
    std::vector<std::string> shared_strings_;
    std::uint64_t shared_strings_bytes_ = 0;
};

Result<pugi::xml_document> XlsxWorkbook::load_part(const std::string& name) const {
    QV_TRY_ASSIGN(std::string bytes, zip_->read_entry(name, limits_.max_part_bytes));
    pugi::xml_document doc;
    pugi::xml_parse_result parsed =
        doc.load_buffer(bytes.data(), bytes.size(), pugi::parse_default, pugi::encoding_utf8);
    if (!parsed) return make_app_error(codes::kIo, "malformed XML in " + name + ": " + parsed.description());
    return doc;
}

Result<std::map<std::string, std::pair<std::string, std::string>>> XlsxWorkbook::load_relationships(
    const std::string& rels_part, std::string_view base_dir) const {
    std::map<std::string, std::pair<std::string, std::string>> out;  // id -> (type, resolved target)
    if (!zip_->contains(rels_part)) return out;
    QV_TRY_ASSIGN(pugi::xml_document doc, load_part(rels_part));
    pugi::xml_node root = doc.document_element();
    for_children(root, "Relationship", [&](pugi::xml_node rel) {
        const char* id = attr(rel, "Id");
        const char* type = attr(rel, "Type");
        const char* target = attr(rel, "Target");
        const char* mode = attr(rel, "TargetMode");
        if (!id || !target || (mode && std::string_view(mode) == "External")) return;
        out[id] = {type ? type : "", resolve_target(base_dir, target)};
    });
    return out;
}

Status XlsxWorkbook::load() {
    std::string workbook_part = "xl/workbook.xml";
    QV_TRY_ASSIGN(auto root_rels, load_relationships("_rels/.rels", ""));
    for (const auto& [id, rel] : root_rels) {
        const std::string& type = rel.first;
        if (type.size() >= 15 && type.compare(type.size() - 15, 15, "/officeDocument") == 0)
            workbook_part = rel.second;
    }
    if (!zip_->contains(workbook_part))
        return make_app_error(codes::kIo, "not an xlsx workbook: " + workbook_part + " is missing");
    std::string base_dir;
    size_t slash = workbook_part.rfind('/');
    if (slash != std::string::npos) base_dir = workbook_part.substr(0, slash + 1);
    std::string rels_part =
        base_dir + "_rels/" + workbook_part.substr(slash == std::string::npos ? 0 : slash + 1) + ".rels";
    QV_TRY_ASSIGN(auto rels, load_relationships(rels_part, base_dir));

    std::string styles_part;
    for (const auto& [id, rel] : rels) {
        const std::string& type = rel.first;
        auto ends = [&](std::string_view suffix) {
            return type.size() >= suffix.size() &&
                   type.compare(type.size() - suffix.size(), suffix.size(), suffix) == 0;
        };
        if (ends("/sharedStrings")) shared_strings_part_ = rel.second;
        if (ends("/styles")) styles_part = rel.second;
    }
    if (shared_strings_part_.empty() && zip_->contains(base_dir + "sharedStrings.xml"))
        shared_strings_part_ = base_dir + "sharedStrings.xml";
    if (styles_part.empty() && zip_->contains(base_dir + "styles.xml")) styles_part = base_dir + "styles.xml";

    QV_TRY_ASSIGN(pugi::xml_document doc, load_part(workbook_part));
    pugi::xml_node workbook = doc.document_element();
    if (pugi::xml_node pr = child(workbook, "workbookPr")) {
        const char* d = attr(pr, "date1904");
        date1904_ = d && (std::string_view(d) == "1" || std::string_view(d) == "true");
    }
    std::string failure;
    for_children(child(workbook, "sheets"), "sheet", [&](pugi::xml_node sheet) {
        const char* name = attr(sheet, "name");
        const char* rid = attr(sheet, "id");
        if (!name) return;
        SheetInfo info;
        info.name = name;
        if (!utf8_valid(info.name)) {
            failure = "a sheet name is not valid UTF-8";
            return;
        }
        if (const char* state = attr(sheet, "state")) {
            std::string_view s(state);
            if (s == "hidden") info.visibility = SheetVisibility::Hidden;
            if (s == "veryHidden") info.visibility = SheetVisibility::VeryHidden;
        }
        std::string part;
        if (rid) {
            auto it = rels.find(rid);
            if (it != rels.end()) part = it->second.second;
        }
        sheets_.push_back(std::move(info));
        sheet_parts_.push_back(std::move(part));
    });
    if (!failure.empty()) return make_app_error(codes::kIo, failure);
    if (!styles_part.empty() && zip_->contains(styles_part)) QV_TRY_STATUS(load_styles(styles_part));
    return ok_status();
}

Status XlsxWorkbook::load_styles(const std::string& part) {
    QV_TRY_ASSIGN(pugi::xml_document doc, load_part(part));
    pugi::xml_node root = doc.document_element();
    std::map<std::uint64_t, bool> custom;
    for_children(child(root, "numFmts"), "numFmt", [&](pugi::xml_node fmt) {
        const char* id = attr(fmt, "numFmtId");
        const char* code = attr(fmt, "formatCode");
        auto index = id ? parse_index(id) : std::nullopt;
        if (index) custom[*index] = code && is_date_format_code(code);
    });
    for_children(child(root, "cellXfs"), "xf", [&](pugi::xml_node xf) {
        const char* id = attr(xf, "numFmtId");
        auto index = id ? parse_index(id) : std::optional<std::uint64_t>(0);
        bool is_date = false;
        if (index) {
            auto it = custom.find(*index);
            is_date = it != custom.end() ? it->second : is_builtin_date_format(*index);
        }
        date_styles_.push_back(is_date);
    });
    return ok_status();
}

Status XlsxWorkbook::load_shared_strings() {
    if (shared_strings_loaded_) return ok_status();
    shared_strings_loaded_ = true;
    if (shared_strings_part_.empty() || !zip_->contains(shared_strings_part_)) return ok_status();
    QV_TRY_ASSIGN(ByteSource source,
                  zip_->stream_entry(shared_strings_part_, limits_.max_shared_strings_bytes));
    XmlPullReader xml(std::move(source), shared_strings_part_);
    // Counts in the file are claims: never reserve more than a modest amount ahead of the strings seen.
    bool in_si = false, in_t = false;
    int phonetic_depth = 0;
    std::string current;
    while (true) {
        QV_TRY_ASSIGN(XmlPullReader::Event event, xml.next());
        if (event == XmlPullReader::Event::Eof) break;
        std::string_view name = xml.local_name();
        switch (event) {
            case XmlPullReader::Event::Start:
                if (name == "si") {
                    in_si = true;
                    current.clear();
                } else if (in_si && (name == "rPh" || name == "phoneticPr")) {
                    ++phonetic_depth;
                } else if (in_si && name == "t" && phonetic_depth == 0) {
                    in_t = true;
                }
                break;
            case XmlPullReader::Event::End:
                if (name == "si" && in_si) {
                    in_si = false;
                    std::string text = unescape_ooxml(std::move(current));
                    shared_strings_bytes_ += sizeof(std::string) + text.size();
                    if (shared_strings_bytes_ > limits_.max_held_bytes)
                        return make_app_error(codes::kIo, "the shared strings hold more than " +
                                                              std::to_string(limits_.max_held_bytes) +
                                                              " bytes, too many to read at once");
                    shared_strings_.push_back(std::move(text));
                    current.clear();
                } else if (name == "t") {
                    in_t = false;
                } else if ((name == "rPh" || name == "phoneticPr") && phonetic_depth > 0) {
                    --phonetic_depth;
                }
                break;
            case XmlPullReader::Event::Text:
                if (in_t) current += xml.text();
                break;
            case XmlPullReader::Event::Eof:
                break;
        }
    }
    shared_strings_.shrink_to_fit();
    return ok_status();
}

Status XlsxWorkbook::for_each_row(std::string_view sheet_name,
                                  const std::function<Status(SheetRow&&)>& on_row) {
    for (size_t i = 0; i < sheets_.size(); ++i) {
        if (sheets_[i].name != sheet_name) continue;
        if (sheet_parts_[i].empty() || !zip_->contains(sheet_parts_[i]))
            return make_app_error(codes::kIo, "the part of sheet '" + sheets_[i].name + "' is missing");
        QV_TRY_STATUS(load_shared_strings());
        return stream_sheet(sheet_parts_[i], on_row);
    }
    return make_app_error(codes::kIo, "Worksheet '" + std::string(sheet_name) + "' not found");
}

Status XlsxWorkbook::stream_sheet(const std::string& part, const std::function<Status(SheetRow&&)>& on_row) {
    QV_TRY_ASSIGN(ByteSource source, zip_->stream_entry(part, limits_.max_sheet_bytes));
    XmlPullReader xml(std::move(source), part);
    using Event = XmlPullReader::Event;

    bool in_data = false, in_row = false, in_cell = false;
    bool in_v = false, in_is = false, in_t = false, has_v = false, has_is = false;
    int phonetic_depth = 0;
    std::int64_t previous_row = -1;
    SheetRow row;
    std::uint32_t next_col = 0;
    std::uint32_t cell_row = 0, cell_col = 0;
    std::string cell_type, value, inline_text;
    std::optional<std::uint64_t> style;

    auto flush = [&]() -> Status {
        if (row.cells.empty()) return ok_status();
        SheetRow done = std::move(row);
        row = SheetRow{};
        row.index = done.index;
        return on_row(std::move(done));
    };
    auto bad_cell = [&](const std::string& what) {
        return make_app_error(codes::kIo, what + " in cell " + std::to_string(cell_col) + "," +
                                              std::to_string(cell_row) + " of " + part);
    };
    auto finish_cell = [&]() -> Status {
        std::optional<Cell> cell;
        if (cell_type == "s") {
            if (!has_v) return ok_status();
            auto index = parse_index(value);
            if (!index || *index >= shared_strings_.size())
                return bad_cell("a shared string that does not exist");
            cell = shared_strings_[*index];
        } else if (cell_type == "inlineStr") {
            if (has_is)
                cell = unescape_ooxml(inline_text);
            else if (has_v)
                cell = unescape_ooxml(value);
        } else if (cell_type == "str") {
            if (has_v) cell = unescape_ooxml(value);
        } else if (cell_type == "b") {
            if (!has_v) return ok_status();
            if (value == "1" || value == "true")
                cell = true;
            else if (value == "0" || value == "false")
                cell = false;
            else
                return bad_cell("a boolean that is neither 0 nor 1");
        } else if (cell_type == "e") {
            if (!has_v) return ok_status();
            if (auto kind = error_kind(value))
                cell = *kind;
            else
                cell = value;  // an error kind newer than the eight known ones keeps its own text
        } else if (cell_type == "d") {
            if (has_v && !value.empty()) cell = IsoDateTimeCell{value};
        } else if (cell_type.empty() || cell_type == "n") {
            if (!has_v || value.empty()) return ok_status();
            auto number = parse_number(value);
            if (!number) return bad_cell("a number that does not read (" + value.substr(0, 40) + ")");
            bool is_date = style && *style < date_styles_.size() && date_styles_[*style];
            if (is_date)
                cell = DateTimeCell{*number};
            else
                cell = *number;
        } else {
            return bad_cell("an unknown cell type '" + cell_type.substr(0, 20) + "'");
        }
        if (!cell) return ok_status();
        if (cell_row != row.index) {
            QV_TRY_STATUS(flush());
            row.index = cell_row;
        }
        row.cells.emplace_back(cell_col, std::move(*cell));
        return ok_status();
    };

    while (true) {
        QV_TRY_ASSIGN(Event event, xml.next());
        if (event == Event::Eof) break;
        if (event == Event::Text) {
            if (in_v) value += xml.text();
            if (in_t) inline_text += xml.text();
            continue;
        }
        std::string_view name = xml.local_name();
        if (event == Event::Start) {
            if (name == "sheetData") {
                in_data = true;
            } else if (in_data && name == "row" && !in_row) {
                in_row = true;
                std::int64_t index = previous_row + 1;
                if (const std::string* r = xml.attribute("r")) {
                    auto parsed = parse_index(*r);
                    if (!parsed || *parsed < 1 || *parsed > kMaxRows)
                        return make_app_error(codes::kIo, "a row number out of range in " + part);
                    index = static_cast<std::int64_t>(*parsed) - 1;
                }
                if (index >= kMaxRows)
                    return make_app_error(codes::kIo, "more rows than a sheet can hold in " + part);
                previous_row = index;
                row = SheetRow{};
                row.index = static_cast<std::uint32_t>(index);
                next_col = 0;
            } else if (in_row && name == "c" && !in_cell) {
                in_cell = true;
                has_v = has_is = false;
                value.clear();
                inline_text.clear();
                cell_row = row.index;
                cell_col = next_col;
                if (const std::string* r = xml.attribute("r")) {
                    if (!parse_cell_reference(*r, cell_row, cell_col))
                        return make_app_error(codes::kIo,
                                              "a bad cell reference '" + r->substr(0, 20) + "' in " + part);
                }
                if (cell_col >= kMaxColumns)
                    return make_app_error(codes::kIo, "more columns than a sheet can hold in " + part);
                const std::string* t = xml.attribute("t");
                cell_type = t ? *t : std::string();
                const std::string* s = xml.attribute("s");
                style = s ? parse_index(*s) : std::optional<std::uint64_t>();
            } else if (in_cell && name == "v" && !in_is) {
                in_v = true;
                has_v = true;
            } else if (in_cell && name == "is") {
                in_is = true;
                has_is = true;
            } else if (in_is && (name == "rPh" || name == "phoneticPr")) {
                ++phonetic_depth;
            } else if (in_is && name == "t" && phonetic_depth == 0) {
                in_t = true;
            }
        } else {  // End
            if (name == "v") {
                in_v = false;
            } else if (name == "t") {
                in_t = false;
            } else if ((name == "rPh" || name == "phoneticPr") && phonetic_depth > 0) {
                --phonetic_depth;
            } else if (name == "is") {
                in_is = false;
            } else if (name == "c" && in_cell) {
                in_cell = in_v = in_is = in_t = false;
                phonetic_depth = 0;
                QV_TRY_STATUS(finish_cell());
                next_col = cell_col + 1;
            } else if (name == "row" && in_row) {
                in_row = false;
                QV_TRY_STATUS(flush());
            } else if (name == "sheetData") {
                in_data = false;
            }
        }
    }
    return flush();
}

Result<CellRange> XlsxWorkbook::read_sheet(std::string_view sheet_name) {
    std::vector<SheetRow> rows;
    std::uint64_t held = shared_strings_bytes_;
    QV_TRY_STATUS(for_each_row(sheet_name, [&](SheetRow&& row) -> Status {
        held += sizeof(SheetRow);
        for (const auto& [col, cell] : row.cells)
            held += held_size(cell);
        if (held > limits_.max_held_bytes)
            return make_app_error(codes::kIo, "the sheet holds more than " +
                                                  std::to_string(limits_.max_held_bytes) +
                                                  " bytes of cells, too many to read at once");
        rows.push_back(std::move(row));
        return ok_status();
    }));
    return CellRange(std::move(rows));
}

bool is_zip_signature(const std::filesystem::path& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    char sig[4] = {};
    size_t got = std::fread(sig, 1, 4, file);
    std::fclose(file);
    return got == 4 && sig[0] == 'P' && sig[1] == 'K';
}

Result<std::unique_ptr<Workbook>> finish_open(Result<std::unique_ptr<ZipArchive>> zip,
                                              const SpreadsheetLimits& limits) {
    if (!zip.ok()) return std::move(zip).error();
    auto workbook = std::make_unique<XlsxWorkbook>(std::move(zip).value(), limits);
    QV_TRY_STATUS(workbook->load());
    return std::unique_ptr<Workbook>(std::move(workbook));
}

}  // namespace

CellRange::CellRange(std::vector<SheetRow> rows) {
    std::stable_sort(rows.begin(), rows.end(),
                     [](const SheetRow& a, const SheetRow& b) { return a.index < b.index; });
    for (auto& row : rows) {
        if (row.cells.empty()) continue;
        if (!rows_.empty() && rows_.back().index == row.index) {
            for (auto& cell : row.cells)
                rows_.back().cells.push_back(std::move(cell));
        } else {
            rows_.push_back(std::move(row));
        }
    }
    bool first = true;
    for (auto& row : rows_) {
        auto& cells = row.cells;
        std::stable_sort(cells.begin(), cells.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        // One cell per position: the later one in the file wins.
        std::vector<std::pair<std::uint32_t, Cell>> unique;
        unique.reserve(cells.size());
        for (auto& cell : cells) {
            if (!unique.empty() && unique.back().first == cell.first)
                unique.back() = std::move(cell);
            else
                unique.push_back(std::move(cell));
        }
        cells = std::move(unique);
        if (first) {
            first_row_ = row.index;
            first_col_ = cells.front().first;
            last_col_ = cells.back().first;
            first = false;
        }
        last_row_ = row.index;
        first_col_ = std::min(first_col_, cells.front().first);
        last_col_ = std::max(last_col_, cells.back().first);
    }
}

const Cell* CellRange::find(std::uint32_t row, std::uint32_t column) const {
    auto it = std::lower_bound(rows_.begin(), rows_.end(), row,
                               [](const SheetRow& r, std::uint32_t index) { return r.index < index; });
    if (it == rows_.end() || it->index != row) return nullptr;
    auto cell = std::lower_bound(it->cells.begin(), it->cells.end(), column,
                                 [](const auto& c, std::uint32_t index) { return c.first < index; });
    if (cell == it->cells.end() || cell->first != column) return nullptr;
    return &cell->second;
}

Result<CellRange> Workbook::read_sheet(std::string_view sheet_name) {
    std::vector<SheetRow> rows;
    QV_TRY_STATUS(for_each_row(sheet_name, [&](SheetRow&& row) -> Status {
        rows.push_back(std::move(row));
        return ok_status();
    }));
    return CellRange(std::move(rows));
}

bool Workbook::has_sheet(std::string_view name) const {
    for (const auto& sheet : sheets()) {
        if (sheet.name == name) return true;
    }
    return false;
}

bool parse_cell_reference(std::string_view ref, std::uint32_t& row, std::uint32_t& column) {
    size_t i = 0;
    std::uint64_t col = 0;
    if (i < ref.size() && ref[i] == '$') ++i;
    size_t letters = i;
    while (i < ref.size() && ((ref[i] >= 'A' && ref[i] <= 'Z') || (ref[i] >= 'a' && ref[i] <= 'z'))) {
        col = col * 26 + static_cast<std::uint64_t>((ref[i] | 0x20) - 'a' + 1);
        if (col > kMaxColumns) return false;
        ++i;
    }
    if (i == letters) return false;
    if (i < ref.size() && ref[i] == '$') ++i;
    std::uint64_t r = 0;
    size_t digits = i;
    while (i < ref.size() && ref[i] >= '0' && ref[i] <= '9') {
        r = r * 10 + static_cast<std::uint64_t>(ref[i] - '0');
        if (r > kMaxRows) return false;
        ++i;
    }
    if (i == digits || i != ref.size() || r == 0) return false;
    row = static_cast<std::uint32_t>(r - 1);
    column = static_cast<std::uint32_t>(col - 1);
    return true;
}

Result<std::unique_ptr<Workbook>> open_xlsx_workbook(const std::filesystem::path& path,
                                                     const SpreadsheetLimits& limits) {
    return finish_open(ZipArchive::open_file(path), limits);
}

Result<std::unique_ptr<Workbook>> open_xlsx_workbook_from_memory(std::string bytes,
                                                                 const SpreadsheetLimits& limits) {
    return finish_open(ZipArchive::open_memory(std::move(bytes)), limits);
}

Result<std::unique_ptr<Workbook>> open_workbook(const std::filesystem::path& path,
                                                const SpreadsheetLimits& limits) {
    std::string extension = path.extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    if (extension == "xlsx" || extension == "xlsm" || extension == "xlam")
        return open_xlsx_workbook(path, limits);
    if (extension == "xlsb" || extension == "xls" || extension == "xla" || extension == "ods")
        return make_app_error(codes::kIo, "Unsupported workbook format: " + extension);
    // No usable extension: try each reader this build has.
    if (is_zip_signature(path)) {
        auto opened = open_xlsx_workbook(path, limits);
        if (opened.ok()) return opened;
    }
    return make_app_error(codes::kIo, "Cannot detect file format");
}

}  // namespace quorvel
