// Writers of test documents.
#include "document_files.h"

#include "support/pdf_files.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <zip.h>

namespace quorvel::testing {

// Builds test documents directly in their file formats: write_zip packs named parts into an
// archive, write_docx wraps a body in the parts of a Word file and passes them to write_zip, and
// write_pdf stores a generated PDF.
void write_zip(const std::filesystem::path& path, const std::map<std::string, std::string>& parts) {
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr) << error;
    for (const auto& [name, content] : parts) {
        // The last argument, 0, leaves the bytes owned by `parts`; libzip does not free them.
        zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
        ASSERT_NE(source, nullptr);
        ASSERT_GE(zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8), 0);
    }
    ASSERT_EQ(zip_close(archive), 0);  // the buffers are read here, while `parts` still lives
}

// The body is pasted in without escaping or checking, so a test can also make a document with
// malformed XML.
void write_docx(const std::filesystem::path& path, const std::string& body_xml) {
    write_zip(
        path,
        {{"[Content_Types].xml",
          R"(<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>)"},
         {"word/document.xml",
          R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
          R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)" +
              body_xml + "</w:body></w:document>"}});
}

void write_pdf(const std::filesystem::path& path, const std::string& line) {
    write_file(path, text_line_pdf(line));
}

}  // namespace quorvel::testing
