// Knowledge files the tests make: Word documents from a body's XML, and a one-page PDF with a text line.
#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace quorvel::testing {

// A zip of the given parts.
void write_zip(const std::filesystem::path& path, const std::map<std::string, std::string>& parts);

// A .docx whose word/document.xml holds `body_xml` inside <w:body>.
void write_docx(const std::filesystem::path& path, const std::string& body_xml);

// A one-page PDF showing `line` (ASCII, no parentheses or backslashes) in Helvetica.
void write_pdf(const std::filesystem::path& path, const std::string& line);

}  // namespace quorvel::testing
