// Reading a PDF whose single page takes seconds (a 1.3 GB flate bomb in about 8 MB, arrays nested a
// million deep) and an ordinary one-page PDF (median of 30), two ways: read_pdf_text, which reads in the
// quorvel-pdf-reader process and kills it at the time limit, and poppler in this process, page after page,
// with its messages sent to /dev/null, which is how the text was read before the separate reader. The
// reader gets the default limit (20 s) and a 1 s one. Prints seconds for each.
#include "knowledge/document_text.h"
#include "support/pdf_files.h"

#include <fcntl.h>
#include <poppler-document.h>
#include <poppler-page.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace quorvel;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

template <typename F>
double seconds(F&& f) {
    const auto start = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// poppler in this process, its messages thrown away for the time of the read.
double in_process(const std::string& bytes) {
    const int saved = ::dup(STDERR_FILENO);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDERR_FILENO);
    const double took = seconds([&] {
        std::unique_ptr<poppler::document> document(
            poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size())));
        std::string text;
        for (int i = 0; document && i < document->pages(); ++i) {
            std::unique_ptr<poppler::page> page(document->create_page(i));
            if (!page) continue;
            const poppler::byte_array utf8 = page->text().to_utf8();
            text.append(utf8.begin(), utf8.end());
        }
    });
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    ::close(null);
    return took;
}

double with_reader(const fs::path& path, std::chrono::milliseconds limit, std::string* outcome) {
    return seconds([&] {
        auto read = read_pdf_text(path, limit);
        *outcome = read.ok() ? std::to_string(read->size()) + " bytes of text" : read.error().message;
    });
}

}  // namespace

int main() {
    char pattern[] = "/tmp/pdf-read-bench-XXXXXX";
    if (!::mkdtemp(pattern)) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path dir = pattern;
    struct Input {
        const char* name;
        std::string bytes;
        int runs;
    };
    const Input inputs[] = {
        {"flate bomb", testing::flate_bomb_pdf(1'300'000'000), 1},
        {"nested arrays", testing::nested_arrays_pdf(1'000'000), 1},
        {"ordinary page", testing::text_line_pdf("Quarterly revenue grew"), 30},
    };
    for (const Input& input : inputs) {
        const fs::path path = dir / "input.pdf";
        std::ofstream(path, std::ios::binary) << input.bytes;
        std::vector<double> before, after, bounded;
        std::string after_outcome, bounded_outcome;
        for (int i = 0; i < input.runs; ++i) {
            before.push_back(in_process(input.bytes));
            after.push_back(with_reader(path, kPdfTimeLimit, &after_outcome));
            bounded.push_back(with_reader(path, std::chrono::milliseconds(1000), &bounded_outcome));
        }
        for (auto* values : {&before, &after, &bounded})
            std::sort(values->begin(), values->end());
        const size_t mid = before.size() / 2;
        std::printf(
            "%s (%zu bytes): in process %.3f s; reader, 20 s limit %.3f s (%s); reader, 1 s limit "
            "%.3f s (%s)\n",
            input.name, input.bytes.size(), before[mid], after[mid], after_outcome.c_str(), bounded[mid],
            bounded_outcome.c_str());
    }
    fs::remove_all(dir);
    return 0;
}
