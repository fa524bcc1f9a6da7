// A sheet question's copy of the sheet, one run: a 50,000-row x 8 grid as the bridge reads it turned into
// the text table, built into a one-table DuckDB file and its schema read (sheet_text_table,
// materialise_pool_table, list_pool_tables), against DuckDB's own read_csv of the same rows written as CSV
// into a fresh file. Target: ratio at most 3.
#include "data_pool/duckdb.h"
#include "data_pool/pool_table_builder.h"
#include "data_pool/schema.h"
#include "excel_live/sheet_assistant.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using namespace quorvel;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kRows = 50'000;

// Id, Name, StageName, Amount (a whole double), Probability (a fraction), CloseDate (a serial), IsWon,
// NextStep.
Grid make_grid() {
    Grid grid;
    grid.push_back({"Id", "Name", "StageName", "Amount", "Probability", "CloseDate", "IsWon", "NextStep"});
    static const char* const kStages[] = {"Prospecting", "Qualification", "Closed Won", "Closed Lost"};
    for (std::size_t r = 0; r < kRows; ++r) {
        char id[19];
        std::snprintf(id, sizeof id, "006Q%014zu", r);
        grid.push_back(
            {id, "Deal " + std::to_string(r), kStages[r % 4], static_cast<double>(1000 + r * 7),
             (r % 100) / 100.0, static_cast<double>(45000 + r % 400), r % 3 == 0,
             r % 5 == 0 ? nlohmann::json() : nlohmann::json("Call back about " + std::to_string(r))});
    }
    return grid;
}

std::string csv_field(const std::string& text) {
    if (text.find_first_of(",\"\n") == std::string::npos) return text;
    std::string out = "\"";
    for (char c : text)
        out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

void write_csv(const fs::path& path, const SheetTextTable& table) {
    std::ofstream out(path);
    for (std::size_t c = 0; c < table.columns.size(); ++c)
        out << (c ? "," : "") << csv_field(table.columns[c]);
    out << "\n";
    for (const auto& row : table.rows) {
        for (std::size_t c = 0; c < row.size(); ++c)
            out << (c ? "," : "") << csv_field(row[c]);
        out << "\n";
    }
}

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main() {
    const fs::path dir = fs::temp_directory_path() / ("quorvel-sheet-copy-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const Grid grid = make_grid();

    // Ours: the whole copy a question makes before the model is asked.
    const fs::path ours = dir / "ours.duckdb";
    auto start = Clock::now();
    SheetTextTable table = sheet_text_table(grid);
    const double text_ms = ms_since(start);
    auto built = materialise_pool_table(ours, "Deals", std::move(table.columns), std::move(table.rows));
    const double built_ms = ms_since(start);
    auto tables = built.ok() ? list_pool_tables(ours) : Result<std::vector<SchemaTable>>(built.error());
    const double ours_ms = ms_since(start);
    if (!tables.ok()) {
        std::fprintf(stderr, "sheet copy failed: %s\n", tables.error().message.c_str());
        return 1;
    }

    // DuckDB direct: the same rows as CSV (written beforehand), read into a fresh file.
    const fs::path csv = dir / "deals.csv";
    write_csv(csv, sheet_text_table(grid));
    const fs::path peer = dir / "peer.duckdb";
    // Closing is timed too, as ours closes its file (and checkpoints) inside the build.
    start = Clock::now();
    Status status = ok_status();
    {
        auto db = duck::Database::open(peer.string());
        if (!db.ok()) return 1;
        auto conn = duck::Connection::connect(*db);
        if (!conn.ok()) return 1;
        status = conn->execute("CREATE TABLE deals AS SELECT * FROM read_csv('" + csv.string() + "')");
    }
    const double peer_ms = ms_since(start);
    if (!status.ok()) {
        std::fprintf(stderr, "read_csv failed: %s\n", status.error().message.c_str());
        return 1;
    }

    std::printf("sheet copy (50,000 x 8): %.1f ms (text table, materialise, schema; %zu typed columns)\n",
                ours_ms, built->numeric_columns.size());
    std::printf("  of which text table %.1f ms, materialise %.1f ms, schema %.1f ms\n", text_ms,
                built_ms - text_ms, ours_ms - built_ms);
    std::printf("duckdb read_csv of the same rows: %.1f ms\n", peer_ms);
    std::printf("ratio: %.2f (target at most 3)\n", ours_ms / peer_ms);
    fs::remove_all(dir);
    return 0;
}
