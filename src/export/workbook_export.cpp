// The related-object workbook: sheet naming, parent names, describes, the definition and the file.
#include "export/workbook_export.h"

#include "core/ascii_case.h"
#include "core/pluralise_label.h"
#include "core/utf8.h"
#include "export/cell_rule.h"
#include "export/export_files.h"
#include "export/xlsx_book.h"

#include <algorithm>
#include <filesystem>

#include <unistd.h>

namespace quorvel {

namespace {

namespace jr = json_record;
using OJson = nlohmann::ordered_json;

// Excel's limit on a sheet name. It is counted here in characters and not in bytes, so an accented
// letter takes one place.
constexpr size_t kMaxSheetNameChars = 31;
// The last number choose_sheet_name tries, which makes its search end even when each numbered name
// is taken.
constexpr int kLastNumberedSuffix = 999;

// The first `count` Unicode scalar values of a text.
std::string first_chars(const std::string& text, size_t count) {
    // utf8_next moves pos past one whole character, so the cut at pos does not split a multi-byte
    // sequence. A text shorter than count comes back whole.
    size_t pos = 0;
    for (size_t n = 0; n < count && pos < text.size(); ++n)
        utf8_next(text, pos);
    return text.substr(0, pos);
}

// Counts the steps utf8_next takes to reach the end, so a letter stored in two bytes counts as 1.
// Sheet name lengths must be measured this way to agree with first_chars.
size_t char_count(const std::string& text) {
    size_t n = 0;
    for (size_t pos = 0; pos < text.size(); ++n)
        utf8_next(text, pos);
    return n;
}

// An absent value becomes JSON null rather than a missing key, so each sheet entry of the
// definition has the same set of keys.
OJson optional_text_json(const std::optional<std::string>& text) {
    return text ? OJson(*text) : OJson(nullptr);
}

}  // namespace

// Each key is bound to a member of out, and the entries of "related" go through read_related_spec.
// A member added to WorkbookRequest needs its own line here, or the request cannot set it.
std::optional<std::string> read_workbook_request(const jr::Json& value, WorkbookRequest& out) {
    return jr::read_record(value, "WorkbookRequest",
                           {{"connection_id", jr::text(out.connection_id)},
                            {"connection_name", jr::text(out.connection_name)},
                            {"anchor_object", jr::text(out.anchor_object)},
                            {"anchor_soql", jr::text(out.anchor_soql)},
                            {"related", jr::list<RelatedSpec>(out.related, read_related_spec)},
                            {"file_path", jr::text(out.file_path)}});
}

// Builds the definition that write_workbook stores in the Metadata sheet. ordered_json keeps keys
// in the order they are assigned, so moving a line here changes the stored text. The field types
// come from a std::map and so are listed by field name.
OJson workbook_metadata_to_json(const WorkbookMetadata& metadata) {
    OJson out = OJson::object();
    out["format"] = metadata.format;
    out["connection_name"] = metadata.connection_name;
    out["anchor_object"] = metadata.anchor_object;
    out["anchor_soql"] = metadata.anchor_soql;
    out["exported_at"] = metadata.exported_at;
    OJson sheets = OJson::array();
    for (const auto& sheet : metadata.sheets) {
        OJson s = OJson::object();
        s["sheet_name"] = sheet.sheet_name;
        s["object_name"] = sheet.object_name;
        s["record_count"] = sheet.record_count;
        OJson types = OJson::object();
        for (const auto& [name, type] : sheet.field_types)
            types[name] = type;
        s["field_types"] = std::move(types);
        s["parent_field"] = optional_text_json(sheet.parent_field);
        s["parent_sheet"] = optional_text_json(sheet.parent_sheet);
        s["display_only_columns"] = sheet.display_only_columns;
        sheets.push_back(std::move(s));
    }
    out["sheets"] = std::move(sheets);
    return out;
}

// With the suffix " (ParentId)", 11 characters, at most 20 characters of the base are kept, which
// makes 31 in all. A suffix of 31 characters or more keeps nothing of the base; without that test
// the size_t subtraction would wrap to a huge number.
std::string sheet_name_candidate(const std::string& base, const std::string& suffix) {
    const size_t suffix_chars = char_count(suffix);
    const size_t keep = suffix_chars >= kMaxSheetNameChars ? 0 : kMaxSheetNameChars - suffix_chars;
    return first_chars(base, keep) + suffix;
}

std::string choose_sheet_name(const std::string& object_name, const std::optional<std::string>& parent_field,
                              const std::vector<std::string>& names_in_use) {
    std::string plural = pluralise_label(object_name);
    std::string cleaned;
    // The removed characters are the ones Excel forbids in sheet names. All are ASCII, and no byte
    // of a multi-byte UTF-8 character is, so filtering byte by byte leaves other characters whole.
    for (char c : plural)
        if (std::string_view("*/:?[\\]").find(c) == std::string_view::npos) cleaned.push_back(c);
    const std::string base = first_chars(cleaned, kMaxSheetNameChars);

    // Excel treats "Contacts" and "CONTACTS" as the same sheet name, so the comparison ignores
    // ASCII case.
    auto free = [&](const std::string& candidate) {
        return std::none_of(names_in_use.begin(), names_in_use.end(),
                            [&](const std::string& used) { return ascii_iequals(used, candidate); });
    };
    if (free(base)) return base;
    // The parent field tells apart two sheets of one object reached through different lookups.
    // With base "Contacts" in use and the field AccountId, the candidate is "Contacts
    // (AccountId)".
    if (parent_field) {
        std::string candidate = sheet_name_candidate(base, " (" + *parent_field + ")");
        if (free(candidate)) return candidate;
    }
    // Numbering starts at 2 because the sheet that already holds the plain name counts as the
    // first.
    for (int n = 2; n <= kLastNumberedSuffix; ++n) {
        std::string candidate = sheet_name_candidate(base, " (" + std::to_string(n) + ")");
        if (free(candidate)) return candidate;
    }
    // With each candidate taken, the name returned is one already in use; add_sheet is then left
    // to refuse it as a duplicate.
    return base;
}

// Works in a fixed order: data sheets, Metadata, the hidden picklists, save, then the move. All
// writing goes to the temporary file, so an error in any step before the move returns with the
// target untouched.
Status write_workbook(const std::string& file_path, const std::vector<WorkbookSheet>& sheets,
                      const WorkbookMetadata& metadata, WhenExists when,
                      const BeforePlacing& before_placing) {
    if (sheets.empty()) return make_app_error(codes::kValidation, "workbook has no sheets");
    const std::filesystem::path target(file_path);
    if (auto refusal = destination_refusal(target, when))
        return export_io_error("failed to save workbook: ", *refusal);
    // Declared before the book, so on an early return the book is destroyed first and the
    // temporary file's guard after it.
    ExportTempFile temp{temporary_sibling(target)};
    // Every sheet is written top to bottom, so its rows can stream to disk.
    auto created = XlsxBook::create(temp.path, true);
    if (!created) return export_io_error("failed to save workbook: ", "the workbook could not be created");
    XlsxBook& book = *created;

    // A drop-down too long for a literal list, noted here while its data sheet is written and
    // completed once the Picklists sheet exists. The sheet is kept by name and looked up again
    // later.
    struct LongPicklist {
        std::string sheet_name;
        lxw_col_t column;
        std::string header;
        // Points into the picklists of the caller's sheets, which are const and outlive this list,
        // so the values are not copied.
        const std::vector<std::string>* values;
        std::uint32_t last_row;
    };
    std::vector<LongPicklist> long_picklists;

    for (const auto& ws : sheets) {
        auto added = book.add_sheet(ws.sheet_name);
        if (!added.sheet)
            return export_io_error("sheet name '" + ws.sheet_name + "' rejected: ", added.refusal);
        XlsxSheet& sheet = *added.sheet;
        // Checked before the casts to lxw_col_t below, a 16-bit type in which a larger index would
        // wrap and overwrite an earlier column.
        if (ws.columns.size() > LXW_COL_MAX)
            return export_io_error("header write failed: ",
                                   xlsx_error_text(LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE));
        for (size_t c = 0; c < ws.columns.size(); ++c) {
            lxw_error rc = sheet.write_text(0, static_cast<lxw_col_t>(c), ws.columns[c], book.bold());
            if (rc != LXW_NO_ERROR) return export_io_error("header write failed: ", xlsx_error_text(rc));
        }
        const ColumnIndex index(ws.columns);
        // Record i goes to row i + 1, below the header in row 0. An entry that is not an object
        // leaves its row empty, so the records after it keep their positions.
        for (size_t i = 0; i < ws.records.size(); ++i) {
            const RecordJson& record = ws.records[i];
            if (!record.is_object()) continue;
            // Rows count from 0, so LXW_ROW_MAX itself is already one past the last valid row.
            if (i + 1 >= LXW_ROW_MAX)
                return export_io_error("xlsx write failed: ",
                                       xlsx_error_text(LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE));
            lxw_error rc = LXW_NO_ERROR;
            TooLongText refused;
            index.for_each_cell(record, [&](size_t c, const ExportCell& cell) {
                // The callback cannot stop the iteration, so after the first failure it skips the
                // remaining cells. That keeps rc and refused describing the same cell.
                if (rc != LXW_NO_ERROR) return;
                rc = sheet.write(static_cast<lxw_row_t>(i + 1), static_cast<lxw_col_t>(c), cell);
                // Only here are the column, record and text known together, so the details are
                // collected now and turned into a message after the loop. The row is i + 2 because
                // people count rows from 1 and the header is the first: record 0 is in row 2.
                if (rc == LXW_ERROR_MAX_STRING_LENGTH_EXCEEDED)
                    refused = {.column = ws.columns[c],
                               .record_id = record_id_text(record),
                               .row = i + 2,
                               .sheet = ws.sheet_name,
                               .object = ws.object_name,
                               .chars = cell_chars(cell.text)};
            });
            if (rc == LXW_ERROR_MAX_STRING_LENGTH_EXCEEDED)
                return export_io_error("xlsx write failed: ", too_long_text_message(refused));
            if (rc != LXW_NO_ERROR) return export_io_error("xlsx write failed: ", xlsx_error_text(rc));
        }
        // Computed once for the sheet, so its literal and its formula drop-downs cover the same
        // rows. Both start at row 1, below the header.
        const std::uint32_t last_row = last_validation_row(ws.records.size());
        for (size_t c = 0; c < ws.columns.size(); ++c) {
            auto found = ws.picklists.find(ws.columns[c]);
            if (found == ws.picklists.end() || found->second.empty()) continue;
            const auto col = static_cast<lxw_col_t>(c);
            // A long list only gets noted here, because its formula must point to cells of the
            // Picklists sheet, which is added last. A short one is attached at once.
            if (picklist_needs_sheet(found->second))
                long_picklists.push_back(
                    {ws.sheet_name, col, ws.sheet_name + "." + ws.columns[c], &found->second, last_row});
            else
                sheet.add_list_validation(1, last_row, col, found->second);
        }
        // Must follow the last cell of the sheet, since the widths grow with each write.
        sheet.fit_columns();
    }

    auto meta = book.add_sheet("Metadata");
    if (!meta.sheet) return export_io_error("Metadata sheet name failed: ", meta.refusal);
    XlsxSheet& ms = *meta.sheet;
    // Turns the writer's error code into a Status, so the rows below can stop the export through
    // QV_TRY_STATUS.
    auto meta_write = [&](lxw_row_t row, lxw_col_t col, const std::string& text,
                          lxw_format* format) -> Status {
        lxw_error rc = ms.write_text(row, col, text, format);
        if (rc != LXW_NO_ERROR) return export_io_error("meta write failed: ", xlsx_error_text(rc));
        return ok_status();
    };
    // One label and value per row, in rows 0 to 5; the order here is the order in the sheet.
    const std::pair<const char*, std::string> rows[] = {
        {"Exported by", "Quorvel"},
        {"Format", metadata.format},
        {"Connection", metadata.connection_name},
        {"Anchor object", metadata.anchor_object},
        {"Exported at (unix)", std::to_string(metadata.exported_at)},
        {"Anchor SOQL", metadata.anchor_soql},
    };
    lxw_row_t row = 0;
    for (const auto& [label, value] : rows) {
        QV_TRY_STATUS(meta_write(row, 0, label, book.bold()));
        QV_TRY_STATUS(meta_write(row, 1, value, nullptr));
        ++row;
    }
    // Row 6 stays empty between the export details and the table of sheets. A seventh entry in
    // rows would fill that gap, and an eighth would collide with these headings.
    row = 7;
    const char* const headings[] = {"Sheet", "Object", "Records", "Linked to parent by"};
    for (lxw_col_t c = 0; c < 4; ++c)
        QV_TRY_STATUS(meta_write(row, c, headings[c], book.bold()));
    for (const auto& sm : metadata.sheets) {
        // Moves down before writing, so the first sheet lands in row 8, below the headings. A
        // sheet counts as linked only when both its parent field and its parent sheet are known;
        // otherwise it is marked as the anchor.
        ++row;
        (void)ms.write_text(row, 0, sm.sheet_name);
        (void)ms.write_text(row, 1, sm.object_name);
        (void)ms.write_number(row, 2, static_cast<double>(sm.record_count));
        (void)ms.write_text(row, 3,
                            sm.parent_field && sm.parent_sheet ? *sm.parent_field + " → " + *sm.parent_sheet
                                                               : std::string("- (anchor)"));
    }
    std::string definition;
    // An exception from serialising becomes an ordinary error status, so callers need to handle
    // only one kind of failure.
    try {
        definition = jr::to_compact_text(workbook_metadata_to_json(metadata));
    } catch (const std::exception& e) {
        return export_io_error("metadata serialise failed: ", e.what());
    }
    // Leaves one empty row after the table. With two sheets in rows 8 and 9, the definition goes
    // to row 11.
    row += 2;
    QV_TRY_STATUS(meta_write(row, 0, "Definition (JSON)", book.bold()));
    QV_TRY_STATUS(meta_write(row, 1, definition, nullptr));
    ms.fit_columns();

    if (!long_picklists.empty()) {
        // Writes the lists and hands back the formula for each, which is then attached to the
        // column noted earlier. This must come before save, which gives up the book.
        if (auto refusal = write_long_picklists(
                book, long_picklists, [&](const LongPicklist& p, const std::string& formula) {
                    if (XlsxSheet* data = book.find_sheet(p.sheet_name))
                        data->add_formula_validation(1, p.last_row, p.column, formula);
                }))
            return export_io_error("Picklists sheet name failed: ", *refusal);
    }

    if (auto failure = book.save()) return export_io_error("failed to save workbook: ", *failure);
    // Called when the temporary file is complete but does not yet have its final name. The count
    // includes entries that were not objects, just like record_count in the metadata.
    if (before_placing) {
        std::int64_t records = 0;
        for (const WorkbookSheet& sheet : sheets)
            records += static_cast<std::int64_t>(sheet.records.size());
        before_placing(temp.path, records);
    }
    if (auto failure = move_into_place(temp.path, target, when))
        return export_io_error("failed to save workbook: ", *failure);
    // Set only after the move has succeeded; each earlier return leaves it unset.
    temp.keep = true;
    return ok_status();
}

// Expands the view, collects parent names, builds a WorkbookSheet for each expanded sheet, derives
// the metadata from those and passes both to write_workbook. The org is reached only through
// expand and describe, and the time through now, so a caller can replace them.
Result<std::uint64_t> export_workbook(const ViewExpander& expand, const ObjectDescriber& describe,
                                      const WorkbookRequest& request,
                                      const std::function<std::int64_t()>& now, WhenExists when,
                                      const BeforePlacing& before_placing) {
    if (!ascii_iends_with(request.file_path, ".xlsx"))
        return make_app_error(codes::kValidation,
                              "A workbook must be saved as .xlsx - CSV can't hold multiple sheets.");

    // write_workbook asks again, because a file may appear at the path while the view is being
    // expanded.
    if (auto refusal = destination_refusal(request.file_path, when))
        return export_io_error("failed to save workbook: ", *refusal);

    ViewDefinition view{request.anchor_object, request.anchor_soql, request.related};
    QV_TRY_ASSIGN(std::vector<ExpandedSheet> expanded, expand(view));

    // Record id to record name, per object; the first sheet of an object is its parent sheet.
    std::map<std::string, std::map<std::string, std::string>> names;
    // A separate pass, because the loop below moves the records away and a child sheet needs the
    // names of its parent's records.
    for (const auto& sheet : expanded)
        for (const auto& record : sheet.records) {
            if (!record.is_object()) continue;
            auto id = record.find("Id");
            if (id == record.end() || !id->is_string()) continue;
            auto name = record.find("Name");
            // emplace keeps the first name seen for an id when an object appears in several
            // sheets. A record without a text Name is stored with an empty one.
            names[sheet.object_name].emplace(id->get<std::string>(), name != record.end() && name->is_string()
                                                                         ? name->get<std::string>()
                                                                         : std::string());
        }

    std::vector<std::string> in_use;
    std::map<std::string, std::string> sheet_of_object;
    std::vector<WorkbookSheet> sheets;
    for (auto& ex : expanded) {
        WorkbookSheet ws;
        ws.sheet_name = choose_sheet_name(ex.object_name, ex.parent_field, in_use);
        in_use.push_back(ws.sheet_name);
        // emplace keeps the first sheet of an object. When Account is also a child of Account, the
        // child sheet is therefore linked to the first Account sheet and not to itself.
        sheet_of_object.emplace(ex.object_name, ws.sheet_name);
        ws.object_name = ex.object_name;
        // Columns and records are moved to avoid copying the data; from here on ex may be used
        // only for its names and parent details.
        ws.columns = std::move(ex.columns);
        ws.records = std::move(ex.records);
        ws.parent_field = ex.parent_field;

        if (ex.parent_field && ex.parent_object) {
            const std::string column = kDisplayOnlyPrefix + *ex.parent_object;
            // operator[] adds an empty map for a parent object without any collected records, so
            // the lookups below simply find nothing.
            const auto& lookup = names[*ex.parent_object];
            for (auto& record : ws.records) {
                if (!record.is_object()) continue;
                auto parent = record.find(*ex.parent_field);
                std::string id =
                    parent != record.end() && parent->is_string() ? parent->get<std::string>() : "";
                auto found = lookup.find(id);
                // An id that is not among the expanded parent records gives an empty text, so each
                // record object of the sheet has this column.
                record[column] = found == lookup.end() ? std::string() : found->second;
            }
            // Places the name beside its lookup: for parent field AccountId, the Account name
            // column comes right after AccountId. When the field is not among the columns, the
            // name column goes last.
            auto after = std::find_if(ws.columns.begin(), ws.columns.end(), [&](const std::string& c) {
                return ascii_iequals(c, *ex.parent_field);
            });
            ws.columns.insert(after == ws.columns.end() ? after : after + 1, column);
        }

        auto described = describe(ws.object_name);
        // A failed describe does not stop the export; the sheet is then written without field
        // types and drop-downs.
        if (described.ok()) {
            ColumnTypes types = column_types_from_describe(*described, ws.columns);
            ws.field_types = std::move(types.field_types);
            ws.picklists = std::move(types.picklists);
        }
        // Finds only sheets already named in this loop, so a parent has to come before its
        // children in the expanded order.
        if (ex.parent_object) {
            auto parent_sheet = sheet_of_object.find(*ex.parent_object);
            if (parent_sheet != sheet_of_object.end()) ws.parent_sheet = parent_sheet->second;
        }
        sheets.push_back(std::move(ws));
    }

    WorkbookMetadata metadata;
    metadata.connection_name = request.connection_name;
    metadata.anchor_object = request.anchor_object;
    metadata.anchor_soql = request.anchor_soql;
    metadata.exported_at = now();
    std::uint64_t total = 0;
    // Taken from the finished sheets, so the names, counts and columns in the definition match
    // what is written.
    for (const auto& ws : sheets) {
        WorkbookSheetMetadata sm;
        sm.sheet_name = ws.sheet_name;
        sm.object_name = ws.object_name;
        sm.record_count = ws.records.size();
        sm.field_types = ws.field_types;
        sm.parent_field = ws.parent_field;
        sm.parent_sheet = ws.parent_sheet;
        // rfind with position 0 tests whether the column starts with the prefix. Any column named
        // that way is listed, not only those inserted above.
        for (const auto& c : ws.columns)
            if (c.rfind(kDisplayOnlyPrefix, 0) == 0) sm.display_only_columns.push_back(c);
        total += sm.record_count;
        metadata.sheets.push_back(std::move(sm));
    }

    QV_TRY_STATUS(write_workbook(request.file_path, sheets, metadata, when, before_placing));
    return total;
}

}  // namespace quorvel
