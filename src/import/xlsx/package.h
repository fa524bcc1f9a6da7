// The xlsx package: its small XML parts read whole under a cap through pugixml, the relationships between
// them, and the workbook part's sheet list, date system and where its shared strings and styles live.
#pragma once

#include "core/app_error.h"
#include "import/workbook.h"
#include "import/zip_archive.h"

#include <pugixml.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace quorvel::xlsx {

// What the workbook part says, with every part name resolved inside the package.
struct Package {
    std::vector<SheetInfo> sheets;
    std::vector<std::string> sheet_parts;  // beside `sheets`; empty when the sheet names no part
    bool date1904 = false;
    std::string shared_strings_part;  // empty when the workbook names none
    std::string styles_part;          // empty when the workbook names none
};

// Fails with IO_ERROR when the workbook part is missing, a part is malformed or over
// `limits.max_part_bytes`, or a sheet name is not valid UTF-8.
Result<Package> read_package(const ZipArchive& zip, const SpreadsheetLimits& limits);

// One XML part read whole; IO_ERROR when it is over `max_bytes` or does not parse.
Result<pugi::xml_document> load_xml_part(const ZipArchive& zip, const std::string& name,
                                         std::uint64_t max_bytes);

// Elements and attributes by local name, whatever namespace prefix the writer chose.
pugi::xml_node child(pugi::xml_node node, std::string_view local);
const char* attr(pugi::xml_node node, std::string_view local);
std::string_view local_name(const char* name);

template <typename F>
void for_children(pugi::xml_node node, std::string_view local, F&& f) {
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
        if (c.type() == pugi::node_element && local_name(c.name()) == local) f(c);
    }
}

}  // namespace quorvel::xlsx
