// A live workbook of ours in a real headless office: written, opened through the bridge and awaited,
// then one edit of each kind made through the bridge; each coloured cell, exported to PDF and rasterised,
// shows its fill (pixel readout), and an untouched cell none. Skipped without an office.
#include "excel_live/live_workbook.h"
#include "support/calc_host.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct Rgb {
    int r, g, b;
};

// The pixels of a binary PPM ("P6") file.
std::vector<Rgb> read_ppm(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int width = 0, height = 0, depth = 0;
    in >> magic >> width >> height >> depth;
    in.get();
    std::vector<Rgb> pixels;
    if (magic != "P6" || depth != 255) return pixels;
    std::vector<unsigned char> bytes(static_cast<std::size_t>(width) * height * 3);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    for (std::size_t i = 0; i + 2 < bytes.size(); i += 3)
        pixels.push_back({bytes[i], bytes[i + 1], bytes[i + 2]});
    return pixels;
}

// How many pixels of the drawn cell range have exactly this colour (give or take 3 per channel).
std::size_t pixels_of(const std::vector<Rgb>& pixels, std::uint32_t colour) {
    const int r = (colour >> 16) & 0xFF, g = (colour >> 8) & 0xFF, b = colour & 0xFF;
    std::size_t n = 0;
    for (const Rgb& p : pixels)
        n += std::abs(p.r - r) <= 3 && std::abs(p.g - g) <= 3 && std::abs(p.b - b) <= 3;
    return n;
}

LiveWorkbookRequest three_deals() {
    LiveWorkbookRequest r;
    r.file_label = "Deals 3 Mar 2026";
    r.sheet_name = "Deals";
    r.rows = {{"Id", "Name", "StageName", "Amount"},
              {"006000000000001AAA", "Acme", "Prospecting", 100},
              {"006000000000002AAA", "Globex", "Prospecting", 200},
              {"006000000000003AAA", "Initech", "Closed Won", 300}};
    r.text_columns = {0, 1, 2};
    r.writable_columns = {1, 2, 3};
    r.required_columns = {1};
    r.link = {
        "Deals", "c1",    "Org", "Opportunity", "SELECT Id, Name FROM Opportunity", "2026-03-03T10:00:00Z",
        3,       "snap-1"};
    return r;
}

TEST(LiveWorkbookOfficeTest, TheFiveFillsAppearWhereTheUserAndSalesforceChangeCells) {
    if (!testing::RealCalcHost::installed()) GTEST_SKIP() << "no soffice or python3-uno";
    if (std::system("command -v pdftoppm >/dev/null 2>&1") != 0) GTEST_SKIP() << "no pdftoppm";
    testing::RealCalcHost host;
    ASSERT_TRUE(host.started());
    testing::TempDir folder;
    const BridgeCall call = [&](const std::string& op, const BridgeJson& in) { return host.run(op, in); };

    auto name = write_live_workbook(call, three_deals(), [&]() -> Result<fs::path> { return folder.path(); });
    ASSERT_TRUE(name.ok()) << name.error().message;
    EXPECT_EQ(*name, "Deals 3 Mar 2026.xlsx");

    // edit: B2 on the sheet; conflict: D2 on the sheet and differently in Salesforce; incoming: C3 in
    // Salesforce only; missing: the required B4 emptied; new: a row typed below the records.
    auto set =
        host.run("setCells", BridgeJson::parse(R"({"workbook": "Deals 3 Mar 2026.xlsx", "sheet": "Deals",
        "cells": [{"a": "B2", "v": "Acme Ltd"}, {"a": "D2", "v": 150}, {"a": "D2", "v": 175, "s": "Quorvel Salesforce"},
                  {"a": "C3", "v": "Closed Lost", "s": "Quorvel Salesforce"}, {"a": "B4", "v": null},
                  {"a": "B5", "v": "Hooli"}, {"a": "D5", "v": 50}]})"));
    ASSERT_TRUE(set.ok()) << set.error().message;

    struct Case {
        const char* cell;
        const char* range;  // an empty cell is drawn only beside one with a value
        std::uint32_t fill;
    };
    // clang-format off
    const Case cases[] = {
        {"B2", "B2", 0xFFEB9C},     // edit
        {"D2", "D2", 0xFFC7CE},     // conflict
        {"C3", "C3", 0xDDEBF7},     // incoming
        {"B4", "A4:B4", 0xF8CBAD},  // missing, beside its row's uncoloured Id
        {"B5", "B5", 0xC6EFCE},     // new
        {"A5", "A5:B5", 0xC6EFCE},  // new, on the empty Id cell of the new row too
        {"C2", "C2", 0xFFFFFF},     // untouched
    };
    // clang-format on
    const std::uint32_t fills[] = {0xFFEB9C, 0xFFC7CE, 0xDDEBF7, 0xF8CBAD, 0xC6EFCE};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cell);
        const fs::path pdf = folder / (std::string(c.cell) + ".pdf");
        host.tool(
            "pdf",
            BridgeJson{{"workbook", *name}, {"sheet", "Deals"}, {"range", c.range}, {"path", pdf.string()}});
        const std::string prefix = (folder / c.cell).string();
        ASSERT_EQ(std::system(("pdftoppm -r 50 -singlefile '" + pdf.string() + "' '" + prefix + "'").c_str()),
                  0);
        const auto pixels = read_ppm(prefix + ".ppm");
        ASSERT_FALSE(pixels.empty());
        for (std::uint32_t fill : fills) {
            if (fill == c.fill)
                EXPECT_GT(pixels_of(pixels, fill), 200u) << std::hex << fill;
            else
                EXPECT_EQ(pixels_of(pixels, fill), 0u) << std::hex << fill;
        }
    }
}

}  // namespace
}  // namespace quorvel
