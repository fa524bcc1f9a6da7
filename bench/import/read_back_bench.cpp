// Reads back the largest workbook a sheet holds, 1,048,576 rows (a header and 1,048,575 records of 8
// columns, dates and date-times among them, with the Metadata sheet), as our own XLSX export writes it, and
// the same records as a CSV file: the read that read_import_file answers with, and the one a review makes
// (read_diff_rows). Prints the best of three runs of each: the figures a change to the readers must keep.
// Given a file's path, times only the read of that file (to compare two builds on one file, or to profile).
#include "common/process_stats.h"
#include "export/query_export.h"
#include "import/imported_file.h"
#include "sync/diff_rows.h"

#include <simdjson.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

constexpr int kRecords = 1'048'575;
constexpr int kRuns = 3;

// The records as the page sends them: ids, names, amounts, flags, dates, date-times with milliseconds,
// counts and notes.
std::string records_text() {
    std::string out = "[";
    out.reserve(static_cast<size_t>(kRecords) * 200);
    char buffer[320];
    for (int r = 0; r < kRecords; ++r) {
        std::snprintf(buffer, sizeof buffer,
                      R"(%s{"Id":"a01%015d","Name":"Account number %d","Amount":%d.25,"Active":%s,)"
                      R"("Day":"2024-%02d-%02d","Stamp":"2024-03-%02dT08:%02d:17.250+0000","Count":%d,)"
                      R"("Notes":"Met at the fair, row %d"})",
                      r == 0 ? "" : ",", r, r, r % 100000, r % 2 ? "true" : "false", r % 12 + 1, r % 28 + 1,
                      r % 28 + 1, r % 60, r % 1000, r);
        out += buffer;
    }
    out += "]";
    return out;
}

}  // namespace

// Times the read of one file, for profiling a workbook that someone else wrote.
int read_one(const char* path) {
    double best = 1e300;
    for (int run = 0; run < kRuns; ++run) {
        const auto start = std::chrono::steady_clock::now();
        auto read = quorvel::read_export_file_text(path, quorvel::DateLocale::Iso);
        best = std::min(best, quorvel::bench::seconds_since(start));
        if (!read.ok()) {
            std::fprintf(stderr, "read_export_file_text: %s\n", read.error().message.c_str());
            return 1;
        }
    }
    std::printf("%s: read_import_file's read %8.3f s\n", path, best);
    return 0;
}

int main(int argc, char** argv) {
    using namespace quorvel;
    if (argc == 2) return read_one(argv[1]);
    const auto dir =
        std::filesystem::temp_directory_path() / ("quorvel-read-back-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::vector<std::string> columns = {"Id",  "Name",  "Amount", "Active",
                                              "Day", "Stamp", "Count",  "Notes"};
    ExportMetadata metadata;
    metadata.connection_name = "Bench";
    metadata.object_name = "Account";
    metadata.record_count = kRecords;
    metadata.field_types = {{"Id", "id"},          {"Name", "string"},   {"Amount", "currency"},
                            {"Active", "boolean"}, {"Day", "date"},      {"Stamp", "datetime"},
                            {"Count", "int"},      {"Notes", "textarea"}};
    const std::string text = records_text();
    simdjson::dom::parser parser;
    simdjson::dom::array records;
    if (parser.parse(text).get_array().get(records) != simdjson::SUCCESS) {
        std::fprintf(stderr, "the records do not parse\n");
        return 1;
    }
    const auto xlsx = dir / "records.xlsx", csv = dir / "records.csv";
    auto wrote_xlsx = write_xlsx_export(xlsx.string(), columns, records, metadata, {});
    auto wrote_csv = write_csv_export(csv.string(), columns, records, metadata);
    if (!wrote_xlsx.ok() || !wrote_csv.ok()) {
        std::fprintf(stderr, "export failed: %s\n",
                     (wrote_xlsx.ok() ? wrote_csv : wrote_xlsx).error().message.c_str());
        return 1;
    }
    std::printf("records %d x columns %zu; workbook %.1f MiB, CSV %.1f MiB\n", kRecords, columns.size(),
                std::filesystem::file_size(xlsx) / 1048576.0, std::filesystem::file_size(csv) / 1048576.0);

    for (const auto& path : {xlsx, csv}) {
        double answer = 1e300, review = 1e300;
        for (int run = 0; run < kRuns; ++run) {
            auto start = std::chrono::steady_clock::now();
            auto read = read_export_file_text(path.string(), DateLocale::Iso);
            answer = std::min(answer, bench::seconds_since(start));
            if (!read.ok()) {
                std::fprintf(stderr, "read_export_file_text: %s\n", read.error().message.c_str());
                return 1;
            }
            start = std::chrono::steady_clock::now();
            auto rows = read_diff_rows(path.string(), DateLocale::Iso);
            review = std::min(review, bench::seconds_since(start));
            if (!rows.ok() || (*rows)->size() != static_cast<size_t>(kRecords)) {
                std::fprintf(stderr, "read_diff_rows failed\n");
                return 1;
            }
        }
        const bool workbook = path.extension() == ".xlsx";
        std::printf("%s read_import_file's read %8.3f s\n", workbook ? "xlsx" : "csv ", answer);
        std::printf("%s the review's read       %8.3f s\n", workbook ? "xlsx" : "csv ", review);
    }
    if (std::getenv("QUORVEL_BENCH_KEEP")) {
        std::printf("files kept in %s\n", dir.c_str());
        return 0;
    }
    std::filesystem::remove_all(dir);
    return 0;
}
