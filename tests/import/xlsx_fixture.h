// Builds small xlsx packages part by part, so tests control every byte of the XML a reader sees.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace quorvel::testing {

struct XlsxSheetSpec {
    std::string name;
    std::string sheet_data;  // the inside of <sheetData>
    std::string state;       // "", "hidden" or "veryHidden"
};

class XlsxFixture {
  public:
    XlsxFixture& sheet(std::string name, std::string sheet_data, std::string state = {});
    XlsxFixture& shared_strings(std::vector<std::string> strings);
    // Raw sharedStrings.xml in place of the generated one.
    XlsxFixture& shared_strings_xml(std::string xml);
    // cellXfs entries by numFmtId, and custom formats (id, code).
    XlsxFixture& styles(std::vector<int> xf_formats, std::map<int, std::string> custom = {});
    // Any extra or replacement part.
    XlsxFixture& part(std::string name, std::string content);

    // The package's bytes in memory, and written to a file.
    std::string bytes() const;
    void write(const std::filesystem::path& path) const;

  private:
    std::vector<XlsxSheetSpec> sheets_;
    std::vector<std::string> strings_;
    std::string shared_strings_xml_;
    bool has_strings_ = false;
    std::vector<int> xf_formats_;
    std::map<int, std::string> custom_formats_;
    bool has_styles_ = false;
    std::map<std::string, std::string> extra_;
};

// Writes a zip with the given entries, each deflated.
std::string make_zip(const std::map<std::string, std::string>& entries);

// XML-escapes text for element content.
std::string xml_escape(const std::string& text);

}  // namespace quorvel::testing
