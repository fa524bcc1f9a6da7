// The Calc bridge against a headless office: "read" of a 5,000-row x 8-column coloured sheet (with its
// links and base sheets) through run_excel_bridge, beside one long-lived UNO client making the same reads
// (target: at most twice as slow), and the median of "status" (target: at most 0.4 s). One run.
#include "excel_live/bridge_runner.h"
#include "support/calc_host.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace quorvel;
using Clock = std::chrono::steady_clock;

constexpr int kRows = 5000;

BridgeJson sheet_rows() {
    BridgeJson rows = BridgeJson::array();
    rows.push_back({"Id", "Name", "Amount", "Stage", "Active", "CloseDate", "Probability", "City"});
    for (int i = 0; i < kRows; ++i) {
        const std::string n = std::to_string(i);
        rows.push_back({"006" + std::string(12 - n.size(), '0') + n, "Deal " + n, 1000.5 + i,
                        i % 3 ? "Prospecting" : "Closed Won", i % 2 == 0, 45292 + i % 365, (i % 10) * 10,
                        "City " + std::to_string(i % 50)});
    }
    return rows;
}

BridgeJson paint_document() {
    BridgeJson paint = BridgeJson::object();
    const std::pair<const char*, int> kinds[] = {{"edit", 3}, {"conflict", 7}, {"incoming", 5}, {"new", 11}};
    const char* columns[] = {"B", "C", "D", "H"};
    for (int k = 0; k < 4; ++k) {
        BridgeJson cells = BridgeJson::array();
        for (int row = 2; row <= kRows + 1; row += kinds[k].second)
            cells.push_back(std::string(columns[k]) + std::to_string(row));
        paint[kinds[k].first] = cells;
    }
    return BridgeJson{
        {"workbook", "Bench.xlsx"}, {"sheet", "Data"}, {"clear", BridgeJson::array()}, {"paint", paint}};
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

template <typename F>
double seconds(F&& f) {
    const auto start = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main() {
    if (!testing::RealCalcHost::installed()) {
        std::printf("calc bridge: skipped (no soffice or python3-uno)\n");
        return 0;
    }
    testing::RealCalcHost host;
    if (!host.started()) {
        std::printf("calc bridge: the office did not start\n");
        return 1;
    }
    const BridgeJson rows = sheet_rows();
    BridgeJson links =
        BridgeJson::parse(R"([["sheet", "object_name", "snapshot_id"], ["Data", "Opportunity", "s1"]])");
    host.seed(BridgeJson{{"workbooks",
                          {{{"name", "Bench.xlsx"},
                            {"sheets",
                             {{{"name", "Data"}, {"rows", rows}},
                              {{"name", "Quorvel Links"}, {"rows", links}},
                              {{"name", "Quorvel Base"}, {"rows", rows}}}}}}}});
    auto painted = host.run("paint", paint_document());
    if (!painted.ok()) {
        std::printf("paint failed: %s\n", painted.error().message.c_str());
        return 1;
    }

    const BridgeJson read_in{{"workbook", "Bench.xlsx"}, {"sheet", "Data"}};
    constexpr int kRuns = 7;
    std::vector<double> reads;
    for (int i = 0; i <= kRuns; ++i) {
        Result<BridgeJson> out = make_app_error("X", "not run");
        double took = seconds([&] { out = host.run("read", read_in); });
        if (!out.ok() || (*out)["rows"].size() != kRows + 1) {
            std::printf("read failed: %s\n", out.ok() ? "wrong row count" : out.error().message.c_str());
            return 1;
        }
        if (i > 0) reads.push_back(took);  // the first run warms the office's caches
    }

    const std::string peer = std::string(QUORVEL_BENCH_DIR) +
                             "/excel_live/calc_peer_read.py Bench.xlsx Data " + std::to_string(kRuns);
    double peer_median = -1;
    if (FILE* pipe = ::popen(peer.c_str(), "r")) {
        if (std::fscanf(pipe, "%lf", &peer_median) != 1) peer_median = -1;
        ::pclose(pipe);
    }

    std::vector<double> statuses;
    for (int i = 0; i < 11; ++i)
        statuses.push_back(seconds([&] { (void)host.run("status", BridgeJson::object()); }));

    const double read_median = median(reads);
    std::printf("read 5,000 x 8 coloured, via run_excel_bridge: median %.3f s (%d runs)\n", read_median,
                kRuns);
    std::printf("read 5,000 x 8 coloured, one long-lived UNO client: median %.3f s (%d runs)\n", peer_median,
                kRuns);
    std::printf("read ratio bridge / long-lived client: %.2f (target <= 2)\n", read_median / peer_median);
    std::printf("status via run_excel_bridge: median %.3f s (11 runs; target <= 0.4 s)\n", median(statuses));
    return 0;
}
