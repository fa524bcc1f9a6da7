// quorvel-pdf-reader: the text of the PDF on standard input, page after page, through poppler-cpp, on
// standard output (knowledge/pdf_reader_protocol.h). It links poppler and nothing of the back end, so it
// starts in a few milliseconds, and it is killed without ceremony when it runs past its time limit.
#include "core/picked_file.h"
#include "knowledge/pdf_reader_protocol.h"

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace {

constexpr int kBrokenOutput = 4;
constexpr int kOrphaned = 5;

// poppler reports every syntax error it steps over; a damaged page can have millions of them, and
// writing them out would cost more than reading the page.
void ignore_message(const std::string&, void*) {}

bool write_all(std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(STDOUT_FILENO, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Leaves at once: there is nothing to flush, and poppler's clean-up after a large document takes time.
[[noreturn]] void finish(int code, std::string_view output) {
    ::_exit(write_all(output) ? code : kBrokenOutput);
}

[[noreturn]] void refuse(std::string_view why) {
    finish(quorvel::kPdfReaderRefused, why);
}

}  // namespace

// argv[1], when given, is the application's process id. The thread that starts the reader waits for it to
// end, so the reader goes with that thread when the application dies; a reader whose application is
// already gone stops at once.
int main(int argc, char** argv) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (argc > 1 && std::to_string(::getppid()) != argv[1]) return kOrphaned;
    // The application hands over only the three standard descriptors; anything else is not ours.
    ::close_range(3, ~0U, 0);
    poppler::set_debug_error_function(ignore_message, nullptr);

    constexpr std::uint64_t kLimit = quorvel::kPdfFileLimit.bytes;
    static_assert(kLimit <= static_cast<std::uint64_t>(INT_MAX));
    std::string bytes;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) refuse(std::string("the file could not be read: ") + std::strerror(errno));
        if (n == 0) break;
        bytes.append(buffer, static_cast<size_t>(n));
        if (bytes.size() > kLimit)
            refuse("the file grew past the " + std::to_string(kLimit / quorvel::kMiB) +
                   " MiB limit for PDF files while it was read");
    }

    // poppler reads from these bytes for as long as the document lives.
    std::unique_ptr<poppler::document> document(
        poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size())));
    if (!document) refuse("the file is damaged or is not a PDF");
    if (document->is_locked()) refuse("the document is protected by a password");
    std::string text;
    const int pages = document->pages();
    for (int i = 0; i < pages; ++i) {
        std::unique_ptr<poppler::page> page(document->create_page(i));
        if (!page) continue;
        const poppler::byte_array utf8 = page->text().to_utf8();
        if (!text.empty()) text += '\n';
        text.append(utf8.begin(), utf8.end());
    }
    finish(0, text);
}
