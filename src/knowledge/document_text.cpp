// Choosing a knowledge file's reader, its display name and the plain-text reader.
#include "knowledge/document_text.h"

#include "core/picked_file.h"
#include "core/utf8.h"

namespace quorvel {

namespace {

// The path's last component: what follows the last "/", trailing ones left aside.
std::string_view last_component(std::string_view path) {
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    const size_t slash = path.find_last_of('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Lower-cases the way full Unicode lower-casing decides a match against the ASCII extensions below:
// ASCII letters fold, and the Kelvin sign (U+212A) is the one other character whose lower case is an
// ASCII letter; every other character keeps the extension outside the list either way.
std::string lower_extension(std::string_view extension) {
    std::string out;
    size_t pos = 0;
    while (pos < extension.size()) {
        const size_t at = pos;
        const char32_t cp = utf8_next(extension, pos);
        if (cp == 0x212A) {
            out += 'k';
        } else if (cp >= 'A' && cp <= 'Z') {
            out += static_cast<char>(cp - 'A' + 'a');
        } else {
            out.append(extension.substr(at, pos - at));
        }
    }
    return out;
}

}  // namespace

std::optional<DocumentReader> reader_for_path(std::string_view path) {
    const std::string_view name = last_component(path);
    const size_t dot = name.find_last_of('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    const std::string extension = lower_extension(name.substr(dot + 1));
    if (extension == "txt" || extension == "text" || extension == "md" || extension == "markdown")
        return DocumentReader::plain_text;
    if (extension == "pdf") return DocumentReader::pdf;
    if (extension == "docx") return DocumentReader::docx;
    return std::nullopt;
}

std::string document_display_name(std::string_view path) {
    const std::string_view name = last_component(path);
    if (name.empty() || name == "." || name == ".." || !utf8_valid(name)) return "Document";
    return std::string(name);
}

Result<std::string> read_plain_text_file(const std::filesystem::path& path) {
    PickedBytes file = read_picked_file(path, kTextFileLimit);
    if (file.error) return make_app_error_owned(codes::kIo, "failed to read file: " + *file.error);
    if (!utf8_valid(file.bytes))
        return make_app_error(codes::kIo, "failed to read file: stream did not contain valid UTF-8");
    return std::move(file.bytes);
}

Result<std::string> read_document_text(std::string_view path, const PdfReadSettings& pdf) {
    const auto reader = reader_for_path(path);
    if (!reader)
        return make_app_error(codes::kValidation, "unsupported file - use PDF, DOCX, TXT or Markdown");
    const std::filesystem::path file{std::string(path)};
    switch (*reader) {
        case DocumentReader::plain_text:
            return read_plain_text_file(file);
        case DocumentReader::pdf:
            return read_pdf_text(file, pdf);
        case DocumentReader::docx:
            return read_docx_text(file);
    }
    return make_app_error(codes::kValidation, "unsupported file - use PDF, DOCX, TXT or Markdown");
}

}  // namespace quorvel
