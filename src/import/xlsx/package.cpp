// Reading the xlsx package: relationships, the workbook part and its sheets.
#include "import/xlsx/package.h"

#include "core/utf8.h"

#include <map>
#include <utility>

namespace quorvel::xlsx {
namespace {

// id -> (type, resolved target)
using Relationships = std::map<std::string, std::pair<std::string, std::string>>;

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

Result<Relationships> load_relationships(const ZipArchive& zip, const SpreadsheetLimits& limits,
                                         const std::string& rels_part, std::string_view base_dir) {
    Relationships out;
    if (!zip.contains(rels_part)) return out;
    QV_TRY_ASSIGN(pugi::xml_document doc, load_xml_part(zip, rels_part, limits.max_part_bytes));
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

}  // namespace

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

const char* attr(pugi::xml_node node, std::string_view local) {
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
        if (local_name(a.name()) == local) return a.value();
    }
    return nullptr;
}

Result<pugi::xml_document> load_xml_part(const ZipArchive& zip, const std::string& name,
                                         std::uint64_t max_bytes) {
    QV_TRY_ASSIGN(std::string bytes, zip.read_entry(name, max_bytes));
    pugi::xml_document doc;
    pugi::xml_parse_result parsed =
        doc.load_buffer(bytes.data(), bytes.size(), pugi::parse_default, pugi::encoding_utf8);
    if (!parsed) return make_app_error(codes::kIo, "malformed XML in " + name + ": " + parsed.description());
    return doc;
}

Result<Package> read_package(const ZipArchive& zip, const SpreadsheetLimits& limits) {
    Package package;
    std::string workbook_part = "xl/workbook.xml";
    QV_TRY_ASSIGN(auto root_rels, load_relationships(zip, limits, "_rels/.rels", ""));
    for (const auto& [id, rel] : root_rels) {
        const std::string& type = rel.first;
        if (type.size() >= 15 && type.compare(type.size() - 15, 15, "/officeDocument") == 0)
            workbook_part = rel.second;
    }
    if (!zip.contains(workbook_part))
        return make_app_error(codes::kIo, "not an xlsx workbook: " + workbook_part + " is missing");
    std::string base_dir;
    size_t slash = workbook_part.rfind('/');
    if (slash != std::string::npos) base_dir = workbook_part.substr(0, slash + 1);
    std::string rels_part =
        base_dir + "_rels/" + workbook_part.substr(slash == std::string::npos ? 0 : slash + 1) + ".rels";
    QV_TRY_ASSIGN(auto rels, load_relationships(zip, limits, rels_part, base_dir));

    std::string& styles_part = package.styles_part;
    std::string& shared_strings_part = package.shared_strings_part;
    for (const auto& [id, rel] : rels) {
        const std::string& type = rel.first;
        auto ends = [&](std::string_view suffix) {
            return type.size() >= suffix.size() &&
                   type.compare(type.size() - suffix.size(), suffix.size(), suffix) == 0;
        };
        if (ends("/sharedStrings")) shared_strings_part = rel.second;
        if (ends("/styles")) styles_part = rel.second;
    }
    if (shared_strings_part.empty() && zip.contains(base_dir + "sharedStrings.xml"))
        shared_strings_part = base_dir + "sharedStrings.xml";
    if (styles_part.empty() && zip.contains(base_dir + "styles.xml")) styles_part = base_dir + "styles.xml";

    QV_TRY_ASSIGN(pugi::xml_document doc, load_xml_part(zip, workbook_part, limits.max_part_bytes));
    pugi::xml_node workbook = doc.document_element();
    if (pugi::xml_node pr = child(workbook, "workbookPr")) {
        const char* d = attr(pr, "date1904");
        package.date1904 = d && (std::string_view(d) == "1" || std::string_view(d) == "true");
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
        package.sheets.push_back(std::move(info));
        package.sheet_parts.push_back(std::move(part));
    });
    if (!failure.empty()) return make_app_error(codes::kIo, failure);
    return package;
}

}  // namespace quorvel::xlsx
