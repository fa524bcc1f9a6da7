// The text of a PDF, page after page, through poppler-cpp.
#include "knowledge/document_text.h"

#include "core/picked_file.h"

#include <poppler-document.h>
#include <poppler-page.h>

#include <chrono>
#include <climits>
#include <memory>
#include <string>

namespace quorvel {

namespace {

AppError pdf_failure(std::string_view why) {
    return make_app_error_owned(codes::kIo, "failed to read PDF: " + std::string(why));
}

}  // namespace

Result<std::string> read_pdf_text(const std::filesystem::path& path, std::chrono::milliseconds time_limit) {
    const auto deadline = std::chrono::steady_clock::now() + time_limit;
    auto too_long = [&] {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(time_limit).count();
        return pdf_failure("it takes longer than " + std::to_string(seconds) + " seconds to read");
    };
    PickedBytes file = read_picked_file(path, kPdfFileLimit);
    if (file.error) return pdf_failure(*file.error);
    static_assert(kPdfFileLimit.bytes <= static_cast<std::uint64_t>(INT_MAX));
    // poppler reads from these bytes for as long as the document lives.
    std::unique_ptr<poppler::document> document(
        poppler::document::load_from_raw_data(file.bytes.data(), static_cast<int>(file.bytes.size())));
    if (!document) return pdf_failure("the file is damaged or is not a PDF");
    if (document->is_locked()) return pdf_failure("the document is protected by a password");
    std::string text;
    const int pages = document->pages();
    for (int i = 0; i < pages; ++i) {
        if (std::chrono::steady_clock::now() >= deadline) return too_long();
        std::unique_ptr<poppler::page> page(document->create_page(i));
        if (!page) continue;
        const poppler::byte_array utf8 = page->text().to_utf8();
        if (!text.empty()) text += '\n';
        text.append(utf8.begin(), utf8.end());
    }
    return text;
}

}  // namespace quorvel
