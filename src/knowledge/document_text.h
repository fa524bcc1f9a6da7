// The text of a knowledge file, chosen by its extension (txt, text, md, markdown: the UTF-8 file as it
// is; pdf: every page's text; docx: the body's paragraphs) and the name a file source is shown by.
#pragma once

#include "core/app_error.h"

#include <chrono>
#include <cstddef>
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

// A PDF is read by the small executable quorvel-pdf-reader in a process of its own (see
// knowledge/pdf_reader_protocol.h), so a document that takes too long, even inside a single page, is
// stopped: the process is killed once this much time has gone by since the reading began.
inline constexpr std::chrono::milliseconds kPdfTimeLimit{20000};
// A document whose text is longer than this is refused rather than held in memory.
inline constexpr std::size_t kPdfTextLimit = 64 * 1024 * 1024;

struct PdfReadSettings {
    std::chrono::milliseconds time_limit = kPdfTimeLimit;
    // The reader program; empty: quorvel-pdf-reader beside the executable.
    std::filesystem::path reader;
};

// IO_ERROR "failed to read PDF: {}": the file's refusal (missing, not a regular file, over the size
// limit), the reader's reason (damaged, protected by a password), "it takes longer than {} seconds to
// read" when the time limit runs out (at once, before the reader starts, for a limit of zero), "the
// PDF reader stopped unexpectedly ({exit code or signal})" when it ends any other way, "its text is
// larger than the {} MiB limit", "the PDF reader quorvel-pdf-reader is missing beside the application
// (in {folder}). Reinstall Quorvel to bring it back.", "the PDF reader {path} is there but may not be
// run: {system's reason}. Make it executable (chmod +x {path}), or reinstall Quorvel." and "the PDF
// reader could not be started: {}". The reader is never left running.
Result<std::string> read_pdf_text(const std::filesystem::path& path, const PdfReadSettings& settings);
Result<std::string> read_pdf_text(const std::filesystem::path& path,
                                  std::chrono::milliseconds time_limit = kPdfTimeLimit);

// IO_ERROR "failed to read docx: {}" when the file cannot be read, "failed to parse docx: {}" when it is
// not a document: not a zip, no word/document.xml, a part over 64 MiB unpacked, or malformed XML. Each
// body paragraph's run texts (runs inside hyperlinks and tracked insertions included, deletions never),
// trimmed, followed by a line feed when not empty.
Result<std::string> read_docx_text(const std::filesystem::path& path);

// The text by the path's reader: VALIDATION_ERROR "unsupported file - use PDF, DOCX, TXT or Markdown"
// before the file is opened, else the reader's failure.
Result<std::string> read_document_text(std::string_view path, const PdfReadSettings& pdf = {});

}  // namespace quorvel
