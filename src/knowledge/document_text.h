// The text of a knowledge file, chosen by its extension (txt, text, md, markdown: the UTF-8 file as it
// is; pdf: every page's text; docx: the body's paragraphs) and the name a file source is shown by.
#pragma once

#include "core/app_error.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

enum class DocumentReader { plain_text, pdf, docx };

// The reader for the lower-cased extension of the path's last component, or nothing (no extension, a
// name whose only dot is its first character, or one outside the list).
std::optional<DocumentReader> reader_for_path(std::string_view path);

// The last component of the path when it is valid UTF-8 and not empty; else "Document".
std::string document_display_name(std::string_view path);

// IO_ERROR "failed to read file: {}" (missing, unreadable, not valid UTF-8).
Result<std::string> read_plain_text_file(const std::filesystem::path& path);

// Reading a PDF fails when this much time has gone by before its next page begins; a page once begun
// is read whole, however long it takes (the PDF library offers no way to stop it).
inline constexpr std::chrono::milliseconds kPdfTimeLimit{20000};

// IO_ERROR "failed to read PDF: {}", also "failed to read PDF: it takes longer than {} seconds to read"
// when the time limit runs out.
Result<std::string> read_pdf_text(const std::filesystem::path& path,
                                  std::chrono::milliseconds time_limit = kPdfTimeLimit);

// IO_ERROR "failed to read docx: {}" when the file cannot be read, "failed to parse docx: {}" when it is
// not a document: not a zip, no word/document.xml, a part over 64 MiB unpacked, or malformed XML. Each
// body paragraph's run texts (runs inside hyperlinks and tracked insertions included, deletions never),
// trimmed, followed by a line feed when not empty.
Result<std::string> read_docx_text(const std::filesystem::path& path);

// The text by the path's reader: VALIDATION_ERROR "unsupported file - use PDF, DOCX, TXT or Markdown"
// before the file is opened, else the reader's failure.
Result<std::string> read_document_text(std::string_view path);

}  // namespace quorvel
