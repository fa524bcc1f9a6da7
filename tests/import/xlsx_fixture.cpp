#include "xlsx_fixture.h"

#include "support/zip_bytes.h"

#include <zip.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace quorvel::testing {

std::string xml_escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '&':
                out += "&amp;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string make_zip(const std::map<std::string, std::string>& entries) {
    std::vector<ZipEntry> list;
    for (const auto& [name, content] : entries)
        list.push_back({.name = name, .content = content, .method = ZIP_CM_DEFLATE, .level = 9});
    std::optional<std::string> bytes = zip_bytes(list);
    if (!bytes) throw std::runtime_error("zip");
    return std::move(*bytes);
}

XlsxFixture& XlsxFixture::sheet(std::string name, std::string sheet_data, std::string state) {
    sheets_.push_back({std::move(name), std::move(sheet_data), std::move(state)});
    return *this;
}

XlsxFixture& XlsxFixture::shared_strings(std::vector<std::string> strings) {
    strings_ = std::move(strings);
    has_strings_ = true;
    return *this;
}

XlsxFixture& XlsxFixture::shared_strings_xml(std::string xml) {
    shared_strings_xml_ = std::move(xml);
    has_strings_ = true;
    return *this;
}

XlsxFixture& XlsxFixture::styles(std::vector<int> xf_formats, std::map<int, std::string> custom) {
    xf_formats_ = std::move(xf_formats);
    custom_formats_ = std::move(custom);
    has_styles_ = true;
    return *this;
}

XlsxFixture& XlsxFixture::part(std::string name, std::string content) {
    extra_[std::move(name)] = std::move(content);
    return *this;
}

std::string XlsxFixture::bytes() const {
    const std::string ns = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
    const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    std::map<std::string, std::string> parts;
    parts["[Content_Types].xml"] =
        R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>)";
    parts["_rels/.rels"] = R"(<?xml version="1.0" encoding="UTF-8"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type=")" +
                           rel + R"(/officeDocument" Target="xl/workbook.xml"/></Relationships>)";
    std::string workbook = R"(<?xml version="1.0" encoding="UTF-8"?><workbook xmlns=")" + ns +
                           R"(" xmlns:r=")" + rel + R"("><sheets>)";
    std::string rels =
        R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
    for (size_t i = 0; i < sheets_.size(); ++i) {
        std::string id = "rId" + std::to_string(i + 1);
        workbook += "<sheet name=\"" + xml_escape(sheets_[i].name) + "\" sheetId=\"" + std::to_string(i + 1) +
                    "\"" + (sheets_[i].state.empty() ? "" : " state=\"" + sheets_[i].state + "\"") +
                    " r:id=\"" + id + "\"/>";
        rels += "<Relationship Id=\"" + id + "\" Type=\"" + rel + "/worksheet\" Target=\"worksheets/sheet" +
                std::to_string(i + 1) + ".xml\"/>";
        parts["xl/worksheets/sheet" + std::to_string(i + 1) + ".xml"] =
            R"(<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns=")" + ns + R"("><sheetData>)" +
            sheets_[i].sheet_data + "</sheetData></worksheet>";
    }
    workbook += "</sheets></workbook>";
    if (has_strings_) {
        rels += R"(<Relationship Id="rIdS" Type=")" + rel + R"(/sharedStrings" Target="sharedStrings.xml"/>)";
        std::string xml = shared_strings_xml_;
        if (xml.empty()) {
            xml = R"(<?xml version="1.0" encoding="UTF-8"?><sst xmlns=")" + ns + R"(">)";
            for (const auto& s : strings_)
                xml += "<si><t xml:space=\"preserve\">" + xml_escape(s) + "</t></si>";
            xml += "</sst>";
        }
        parts["xl/sharedStrings.xml"] = xml;
    }
    if (has_styles_) {
        rels += R"(<Relationship Id="rIdT" Type=")" + rel + R"(/styles" Target="styles.xml"/>)";
        std::string xml = R"(<?xml version="1.0" encoding="UTF-8"?><styleSheet xmlns=")" + ns + R"(">)";
        if (!custom_formats_.empty()) {
            xml += "<numFmts>";
            for (const auto& [id, code] : custom_formats_)
                xml += "<numFmt numFmtId=\"" + std::to_string(id) + "\" formatCode=\"" + xml_escape(code) +
                       "\"/>";
            xml += "</numFmts>";
        }
        xml += "<cellXfs>";
        for (int id : xf_formats_)
            xml += "<xf numFmtId=\"" + std::to_string(id) + "\" applyNumberFormat=\"1\"/>";
        xml += "</cellXfs></styleSheet>";
        parts["xl/styles.xml"] = xml;
    }
    rels += "</Relationships>";
    parts["xl/workbook.xml"] = workbook;
    parts["xl/_rels/workbook.xml.rels"] = rels;
    for (const auto& [name, content] : extra_)
        parts[name] = content;
    return make_zip(parts);
}

void XlsxFixture::write(const std::filesystem::path& path) const {
    std::ofstream out(path, std::ios::binary);
    std::string data = bytes();
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

}  // namespace quorvel::testing
