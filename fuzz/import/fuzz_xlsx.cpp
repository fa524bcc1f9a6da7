// Builds a workbook package around the fuzzer's bytes (split at "\0\0" into the sheet, shared strings,
// styles and workbook parts) and reads every sheet of it, so the input reaches the XML readers rather
// than stopping at the zip layer. Inputs starting with "PK" are read as a whole package instead.
#include "import/imported_file.h"
#include "import/spreadsheet.h"
#include "support/zip_bytes.h"

#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

const char* const kRels =
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>)"
    R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/>)"
    R"(<Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/>)"
    R"(<Relationship Id="rId4" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>)"
    R"(</Relationships>)";
const char* const kWorkbook =
    R"(<workbook xmlns:r="r"><sheets><sheet name="Data" r:id="rId1"/><sheet name="Metadata" r:id="rId4"/></sheets></workbook>)";

std::string make_package(const std::vector<std::string>& parts) {
    const char* names[] = {"xl/worksheets/sheet1.xml", "xl/sharedStrings.xml", "xl/styles.xml",
                           "xl/workbook.xml"};
    std::vector<std::string> contents = parts;
    if (contents.size() < 4) contents.resize(4);
    if (contents[3].empty()) contents[3] = kWorkbook;
    std::vector<quorvel::testing::ZipEntry> entries;
    for (size_t i = 0; i < 4; ++i)
        entries.push_back({.name = names[i], .content = contents[i], .method = ZIP_CM_STORE, .level = 0});
    entries.push_back({.name = "xl/_rels/workbook.xml.rels", .content = kRels});
    return quorvel::testing::zip_bytes(entries).value_or(std::string());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    std::string package;
    if (input.rfind("PK", 0) == 0) {
        package = input;
    } else {
        std::vector<std::string> parts;
        size_t start = 0;
        while (parts.size() < 3) {
            size_t split = input.find(std::string("\0\0", 2), start);
            if (split == std::string::npos) break;
            parts.push_back(input.substr(start, split - start));
            start = split + 2;
        }
        parts.push_back(input.substr(start));
        package = make_package(parts);
    }
    quorvel::SpreadsheetLimits limits;
    limits.max_part_bytes = 1 << 20;
    limits.max_shared_strings_bytes = 1 << 20;
    limits.max_sheet_bytes = 4 << 20;
    limits.max_held_bytes = 16 << 20;
    auto workbook = quorvel::open_xlsx_workbook_from_memory(package, limits);
    if (!workbook.ok()) return 0;
    for (const auto& sheet : (*workbook)->sheets()) {
        auto range = (*workbook)->read_sheet(sheet.name);
        if (!range.ok()) continue;
        (void)quorvel::read_metadata_range(*range);
        for (const auto& row : range->rows()) {
            for (const auto& [col, cell] : row.cells) {
                (void)quorvel::sheet_cell_to_text(cell);
                (void)quorvel::cell_to_json(cell).dump(-1, ' ', false,
                                                       nlohmann::json::error_handler_t::replace);
            }
        }
    }
    return 0;
}
