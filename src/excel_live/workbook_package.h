// What the xlsx writer cannot put into a live workbook, added to the saved package afterwards: the very
// hidden state of sheets (the writer knows only hidden) and defined names longer than it accepts.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

struct DefinedName {
    std::string name;
    std::string formula;  // without the leading "="
};

// Rewrites xl/workbook.xml of the package at `path`: each named sheet written as hidden becomes
// veryHidden, and `names` are added as workbook-scope defined names in their order. The description of
// a failure (a package or sheet that is not there) or nullopt.
std::optional<std::string> finish_workbook_package(const std::filesystem::path& path,
                                                   const std::vector<std::string>& very_hidden,
                                                   const std::vector<DefinedName>& names);

// The same change on the text of xl/workbook.xml; nullopt when a sheet is not found hidden.
std::optional<std::string> rewrite_workbook_xml(const std::string& xml,
                                                const std::vector<std::string>& very_hidden,
                                                const std::vector<DefinedName>& names);

// Text for XML element content and attribute values.
std::string xml_escaped(const std::string& text);

}  // namespace quorvel
