// An export whose records come last in its request is written while the records arrive: the file, the
// answer and every refusal are those of the same request with the records first, which is read whole.
#include "support/fake_salesforce.h"
#include "support/ipc_app.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace quorvel {
namespace {

using testing::IpcApp;

class IpcStreamedExportTest : public ::testing::Test {
  protected:
    // The export of `records` (JSON text) to `file`, the records last (streamed) or first (read whole).
    testing::IpcAnswer post(const std::string& records, const std::string& file, bool last,
                            const std::string& format = "csv") {
        const std::string others =
            R"("connectionId":"org","connectionName":"Org","objectName":null,"queryId":null,)"
            R"("soql":"SELECT Id FROM Account","columns":["Id","Text","N","Flag","Owner.Name"],"filePath":)" +
            nlohmann::json((dir_.path() / file).string()).dump() + R"(,"format":")" + format +
            R"(","actionColumns":["Action"],"replace":false)";
        const std::string list = R"("records":)" + records;
        return app_.post("export_query_results",
                         last ? "{" + others + "," + list + "}" : "{" + list + "," + others + "}");
    }

    // `count` records of every value kind, some with texts that need quoting or look like a cut.
    static std::string many(std::size_t count, const std::string& last = "") {
        std::string out = "[";
        for (std::size_t i = 0; i < count; ++i) {
            if (i) out += i % 7 == 0 ? " ,\n " : ",";
            out += R"({"Id":"001)" + std::to_string(i) + R"(","Text":"a, \"b\"},{ line)" + std::to_string(i) +
                   R"(\n","N":)" + (i % 3 ? std::to_string(i) + ".50" : std::to_string(i)) + R"(,"Flag":)" +
                   (i % 2 ? "true" : "null") + R"(,"Owner.Name":"Ann","Action":"update"})";
        }
        return out + last + "]";
    }

    testing::TempDir dir_;
    testing::FakeSalesforceOrg org_;
    IpcApp app_{dir_.path()};
};

TEST_F(IpcStreamedExportTest, WritesTheFileAndAnswerOfTheWholeRead) {
    app_.connect(org_, "org");
    const std::string records = many(30000);
    for (const char* format : {"csv", "xlsx"}) {
        const std::string streamed = std::string("streamed.") + format,
                          whole = std::string("whole.") + format;
        auto first = post(records, whole, false, format);
        auto last = post(records, streamed, true, format);
        ASSERT_EQ(first.status, 200) << first.body;
        ASSERT_EQ(last.status, 200) << last.body;
        auto first_entry = Json::parse(first.body), last_entry = Json::parse(last.body);
        EXPECT_EQ(last_entry["record_count"], 30000);
        EXPECT_EQ(last_entry["record_count"], first_entry["record_count"]);
        if (std::string(format) == "csv") {
            EXPECT_EQ(testing::read_file(dir_.path() / streamed), testing::read_file(dir_.path() / whole));
            auto meta = [&](const std::string& name) {
                auto value = Json::parse(testing::read_file(dir_.path() / (name + ".meta.json")));
                value.erase("exported_at");
                return value;
            };
            EXPECT_EQ(meta(streamed), meta(whole));
        } else {
            // The workbooks' creation times differ, and with them a few compressed bytes.
            const auto a = std::filesystem::file_size(dir_.path() / streamed),
                       b = std::filesystem::file_size(dir_.path() / whole);
            EXPECT_LE(a > b ? a - b : b - a, 64u) << a << " vs " << b;
        }
    }
}

TEST_F(IpcStreamedExportTest, RefusesABodyAsTheWholeReadRefusesIt) {
    app_.connect(org_, "org");
    struct Case {
        const char* what;
        std::string records;
        std::string format;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"a late record repeats a member", many(30000, R"(,{"Id":"x","N":1,"Id":"y"})"), "csv"},
        {"a late record is broken", many(30000, R"(,{"Id":"x",})"), "csv"},
        {"a late record is broken, in a workbook", many(30000, R"(,{"Id":"x",})"), "xlsx"},
        {"the format is unknown", many(30000), "pdf"},
        {"the format is unknown and a record repeats a member", many(30000, R"(,{"N":1,"N":2})"), "pdf"},
    };
    // clang-format on
    for (const auto& c : cases) {
        auto first = post(c.records, "whole.out", false, c.format);
        auto last = post(c.records, "streamed.out", true, c.format);
        EXPECT_EQ(first.status, 400) << c.what;
        EXPECT_EQ(last.status, first.status) << c.what;
        EXPECT_EQ(last.body, first.body) << c.what;
        EXPECT_FALSE(std::filesystem::exists(dir_.path() / "streamed.out")) << c.what;
    }
    // No temporary file is left beside the refused ones.
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
        EXPECT_EQ(entry.path().filename().string().find("streamed"), std::string::npos) << entry.path();
}

}  // namespace
}  // namespace quorvel
