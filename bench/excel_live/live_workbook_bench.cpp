// The coloured live workbook of 50,000 records by 8 columns (data sheet, links sheet, two very hidden
// copies, defined names, conditional formats, a picklist drop-down) written by our writer, beside openpyxl
// writing the same sheets, names, rules and validations (target: at least 5 times faster). One run.
#include "excel_live/live_workbook.h"

#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {

using namespace quorvel;
namespace fs = std::filesystem;

constexpr int kRows = 50'000;
const char* const kStages[] = {"Prospecting", "Qualification", "Proposal", "Closed Won", "Closed Lost"};

LiveWorkbookRequest request() {
    LiveWorkbookRequest r;
    r.file_label = "Bench";
    r.sheet_name = "Deals";
    r.rows.push_back({"Id", "Name", "StageName", "Amount", "CloseDate", "IsWon", "Probability", "City"});
    char date[16];
    for (int i = 0; i < kRows; ++i) {
        const std::string n = std::to_string(i);
        std::snprintf(date, sizeof date, "2026-%02d-%02d", 1 + i % 12, 1 + i % 28);
        r.rows.push_back({"006" + std::string(15 - n.size(), '0') + n, "Deal " + n, kStages[i % 5],
                          1000.5 + i, date, i % 2 == 0, (i % 10) * 10, "City " + std::to_string(i % 50)});
    }
    r.text_columns = {0, 1, 2, 4, 7};
    r.writable_columns = {1, 2, 3, 4, 5, 6, 7};
    r.required_columns = {1};
    r.picklists = {{"StageName", std::vector<std::string>(std::begin(kStages), std::end(kStages))}};
    r.link = {"Deals", "c1", "Org", "Opportunity", "SELECT ...", "2026-03-03T10:00:00Z", kRows, "snap"};
    return r;
}

}  // namespace

int main() {
    const fs::path dir = fs::temp_directory_path() / ("quorvel-live-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const LiveWorkbookRequest r = request();

    const auto start = std::chrono::steady_clock::now();
    Status saved = save_live_workbook(r, dir / "ours.xlsx");
    const double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!saved.ok()) {
        std::printf("live workbook: %s\n", saved.error().message.c_str());
        return 1;
    }

    const std::string peer = "/usr/bin/python3 " + std::string(QUORVEL_BENCH_DIR) +
                             "/excel_live/live_workbook_peer.py " + std::to_string(kRows) + " '" +
                             (dir / "peer.xlsx").string() + "'";
    double theirs = -1;
    if (FILE* pipe = ::popen(peer.c_str(), "r")) {
        if (std::fscanf(pipe, "%lf", &theirs) != 1) theirs = -1;
        ::pclose(pipe);
    }
    std::printf("coloured live workbook 50,000 x 8, our writer: %.3f s (%.1f MB)\n", ours,
                static_cast<double>(fs::file_size(dir / "ours.xlsx")) / 1e6);
    if (theirs > 0)
        std::printf(
            "coloured live workbook 50,000 x 8, openpyxl: %.3f s\nratio openpyxl / ours: %.1f (target >= "
            "5)\n",
            theirs, theirs / ours);
    else
        std::printf("openpyxl peer: not run (python3-openpyxl missing?)\n");
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    return 0;
}
