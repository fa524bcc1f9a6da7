// Exports 100,000 records of 20 columns to CSV and to XLSX, and has Debian's Python write the same rows
// with its csv module and with openpyxl's write-only mode, in one run. The records are exported as the
// command holds them, parsed in place from the request's JSON (the parse timed apart, since Python's rows
// are in memory too), and also from a JSON tree, as other callers hold them. Prints each time, the ratios
// and the memory the XLSX export added to the process's peak.
#include "common/process_stats.h"
#include "export/query_export.h"

#include <simdjson.h>
#include <nlohmann/json.hpp>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using quorvel::ExportMetadata;
using OJson = nlohmann::ordered_json;

constexpr int kRows = 100000;
constexpr int kColumns = 20;
constexpr const char* kPython = "/usr/bin/python3";

// Column c of row r: every fourth column a number, every tenth a boolean, the rest texts.
constexpr const char* kPythonScript = R"py(
import csv, sys, time
rows, cols, mode, path = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4]
def value(r, c):
    if c % 10 == 9: return r % 2 == 0
    if c % 4 == 3: return r * 1.5 + c
    return "Row %d column %d text" % (r, c)
header = ["Column%d" % c for c in range(cols)]
data = [[value(r, c) for c in range(cols)] for r in range(rows)]
start = time.perf_counter()
if mode == "csv":
    with open(path, "w", newline="") as f:
        w = csv.writer(f, lineterminator="\n")
        w.writerow(header)
        w.writerows(data)
else:
    import openpyxl
    wb = openpyxl.Workbook(write_only=True)
    ws = wb.create_sheet("Data")
    ws.append(header)
    for row in data:
        ws.append(row)
    wb.save(path)
print(time.perf_counter() - start)
)py";

double run_python(const std::filesystem::path& script, const std::string& mode,
                  const std::filesystem::path& out) {
    std::string command = std::string(kPython) + " '" + script.string() + "' " + std::to_string(kRows) + " " +
                          std::to_string(kColumns) + " " + mode + " '" + out.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return -1;
    char buffer[128] = {};
    size_t n = std::fread(buffer, 1, sizeof buffer - 1, pipe);
    int rc = ::pclose(pipe);
    if (rc != 0 || n == 0) return -1;
    return std::atof(buffer);
}

}  // namespace

int main() {
    const auto dir =
        std::filesystem::temp_directory_path() / ("quorvel-export-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);

    std::vector<std::string> columns;
    for (int c = 0; c < kColumns; ++c)
        columns.push_back("Column" + std::to_string(c));
    OJson records = OJson::array();
    for (int r = 0; r < kRows; ++r) {
        OJson record = OJson::object();
        for (int c = 0; c < kColumns; ++c) {
            if (c % 10 == 9)
                record[columns[c]] = r % 2 == 0;
            else if (c % 4 == 3)
                record[columns[c]] = r * 1.5 + c;
            else
                record[columns[c]] = "Row " + std::to_string(r) + " column " + std::to_string(c) + " text";
        }
        records.push_back(std::move(record));
    }
    ExportMetadata metadata;
    metadata.connection_name = "Bench";
    metadata.object_name = "Account";
    metadata.record_count = kRows;

    const std::string request_text = records.dump();
    simdjson::dom::parser parser;
    auto start = std::chrono::steady_clock::now();
    simdjson::dom::array parsed;
    if (parser.parse(request_text).get_array().get(parsed) != simdjson::SUCCESS) {
        std::fprintf(stderr, "the records do not parse\n");
        return 1;
    }
    const double parse_seconds = quorvel::bench::seconds_since(start);

    start = std::chrono::steady_clock::now();
    auto csv = quorvel::write_csv_export((dir / "out.csv").string(), columns, parsed, metadata);
    const double csv_seconds = quorvel::bench::seconds_since(start);
    start = std::chrono::steady_clock::now();
    auto tree_csv = quorvel::write_csv_export((dir / "tree.csv").string(), columns, records, metadata);
    const double tree_csv_seconds = quorvel::bench::seconds_since(start);
    if (!csv.ok() || !tree_csv.ok()) {
        std::fprintf(stderr, "csv export failed: %s\n", (csv.ok() ? tree_csv : csv).error().message.c_str());
        return 1;
    }

    const long before_xlsx = quorvel::bench::lifetime_peak_kib();
    start = std::chrono::steady_clock::now();
    auto xlsx = quorvel::write_xlsx_export((dir / "out.xlsx").string(), columns, parsed, metadata, {});
    const double xlsx_seconds = quorvel::bench::seconds_since(start);
    const long after_xlsx = quorvel::bench::lifetime_peak_kib();
    start = std::chrono::steady_clock::now();
    auto tree_xlsx = quorvel::write_xlsx_export((dir / "tree.xlsx").string(), columns, records, metadata, {});
    const double tree_xlsx_seconds = quorvel::bench::seconds_since(start);
    if (!xlsx.ok() || !tree_xlsx.ok()) {
        std::fprintf(stderr, "xlsx export failed: %s\n",
                     (xlsx.ok() ? tree_xlsx : xlsx).error().message.c_str());
        return 1;
    }

    {
        std::ofstream script(dir / "writer.py");
        script << kPythonScript;
    }
    const double py_csv = run_python(dir / "writer.py", "csv", dir / "py.csv");
    const double py_xlsx = run_python(dir / "writer.py", "xlsx", dir / "py.xlsx");

    std::printf("rows %d x columns %d\n", kRows, kColumns);
    std::printf("request parse       %8.3f s (%.1f MiB of JSON)\n", parse_seconds,
                request_text.size() / 1048576.0);
    std::printf("csv export          %8.3f s (from a JSON tree %.3f s)\n", csv_seconds, tree_csv_seconds);
    std::printf("python csv module   %8.3f s\n", py_csv);
    std::printf("xlsx export         %8.3f s (from a JSON tree %.3f s)\n", xlsx_seconds, tree_xlsx_seconds);
    std::printf("openpyxl write-only %8.3f s\n", py_xlsx);
    if (py_csv > 0) std::printf("csv speed-up        %8.2f x (target >= 3)\n", py_csv / csv_seconds);
    if (py_xlsx > 0) std::printf("xlsx speed-up       %8.2f x (target >= 5)\n", py_xlsx / xlsx_seconds);
    std::printf("process peak before xlsx %ld MiB, after %ld MiB (xlsx added %ld MiB; target < 200)\n",
                before_xlsx / 1024, after_xlsx / 1024, (after_xlsx - before_xlsx) / 1024);
    std::filesystem::remove_all(dir);
    return 0;
}
