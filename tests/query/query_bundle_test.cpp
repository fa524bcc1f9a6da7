// Bundle files of saved queries: the written layout, choosing and ordering, the format tag, reader
// refusals, and the import's duplicate and rename rules against the library and within one file.
#include "query/query_bundle.h"

#include "core/app_globals.h"

#include "query/query_test_db.h"
#include "query/saved_queries.h"
#include "support/command_runner.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using testing::CommandRunner;
using testing::QueryTestDb;
using testing::read_file;
using testing::write_file;

std::string bundle_text(const std::string& format, const std::string& queries_json) {
    return R"({"format": ")" + format + R"(", "exported_at": 1, "queries": )" + queries_json + "}";
}

class QueryBundleTest : public ::testing::Test {
  protected:
    void SetUp() override { t.add_connection("c1"); }

    std::string save(const std::string& name, const std::string& soql,
                     std::optional<std::string> object = std::nullopt) {
        auto saved = save_query(t.db(), name, "c1", soql, object, 100);
        EXPECT_TRUE(saved.ok());
        return saved.ok() ? saved->id : std::string();
    }

    Result<SavedQueryImportSummary> import_text(const std::string& text) {
        auto path = t.dir() / "in.json";
        write_file(path, text);
        return import_saved_queries_from_file(t.db(), path, 5000);
    }

    std::vector<std::string> names() {
        std::vector<std::string> out;
        auto guard = lock_db(t.db());
        EXPECT_TRUE(db_query(*guard, "SELECT name FROM saved_queries ORDER BY name", {}, [&](Statement& s) {
                        out.push_back(s.column_text(0));
                    }).ok());
        return out;
    }

    QueryTestDb t;
};

TEST_F(QueryBundleTest, ExportWritesTheChosenQueriesInNameOrderAsIndentedText) {
    std::string later = save("zeta", "SELECT Id FROM Lead");
    std::string earlier = save("Alpha", "SELECT Name FROM Account", "Account");
    save("beta", "SELECT Id FROM Case");
    auto path = t.dir() / "out.json";

    auto written =
        export_saved_queries_to_file(t.db(), path, std::vector<std::string>{later, earlier, later}, 42);
    ASSERT_TRUE(written.ok()) << written.error().message;
    EXPECT_EQ(*written, 2u);
    EXPECT_EQ(read_file(path),
              "{\n"
              "  \"format\": \"quorvel-queries-v1\",\n"
              "  \"exported_at\": 42,\n"
              "  \"queries\": [\n"
              "    {\n"
              "      \"name\": \"Alpha\",\n"
              "      \"soql_text\": \"SELECT Name FROM Account\",\n"
              "      \"object_name\": \"Account\"\n"
              "    },\n"
              "    {\n"
              "      \"name\": \"zeta\",\n"
              "      \"soql_text\": \"SELECT Id FROM Lead\",\n"
              "      \"object_name\": null\n"
              "    }\n"
              "  ]\n"
              "}");

    for (const auto& ids :
         {std::optional<std::vector<std::string>>(), std::optional(std::vector<std::string>{})}) {
        auto all = export_saved_queries_to_file(t.db(), path, ids, 42, WhenExists::Replace);
        ASSERT_TRUE(all.ok());
        EXPECT_EQ(*all, 3u);
    }
    auto none = export_saved_queries_to_file(t.db(), path, std::vector<std::string>{"nothing"}, 42,
                                             WhenExists::Replace);
    ASSERT_TRUE(none.ok());
    EXPECT_EQ(*none, 0u);
    EXPECT_EQ(read_file(path),
              "{\n  \"format\": \"quorvel-queries-v1\",\n  \"exported_at\": 42,\n  \"queries\": []\n}");
}

TEST_F(QueryBundleTest, ExportToAMissingFolderFailsAndLeavesNothingBehind) {
    save("Q", "q");
    auto path = t.dir() / "missing" / "out.json";
    auto written = export_saved_queries_to_file(t.db(), path, std::nullopt, 42);
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().code, "IO_ERROR");
    EXPECT_EQ(written.error().message,
              "Failed to write file: the folder " + (t.dir() / "missing").string() +
                  " does not exist. Choose a folder that exists, or create it first.");
    EXPECT_FALSE(std::filesystem::exists(t.dir() / "missing"));
}

TEST_F(QueryBundleTest, FormatTagIsAPrefixTestedExactly) {
    const std::string one = R"([{"name": "A", "soql_text": "q"}])";
    EXPECT_TRUE(import_text(bundle_text("quorvel-queries-v2", one)).ok());
    for (const char* tag : {"Quorvel-queries-v1", "queries-v1", ""}) {
        auto refused = import_text(bundle_text(tag, one));
        ASSERT_FALSE(refused.ok()) << tag;
        EXPECT_EQ(refused.error(),
                  make_app_error("VALIDATION_ERROR", std::string("Unsupported query file format: ") + tag));
    }
    EXPECT_EQ(names(), (std::vector<std::string>{"A"}));
}

TEST_F(QueryBundleTest, InvalidFilesAreRefusedInWordsWithoutTheReadersTextAndWriteNothing) {
    struct Case {
        std::string text;
        std::string message;
    };
    // Each input trips the reader on something else; the person who picked the file hears one sentence.
    // clang-format off
    const Case cases[] = {
        {R"({"format": "quorvel-queries-v1", "queries": []})", kNotAQueryFile},
        {bundle_text("quorvel-queries-v1", R"([{"name": "A", "soql_text": "q", "name": "B"}])"), kNotAQueryFile},
        {bundle_text("quorvel-queries-v1", R"([{"name": "A"}])"), kNotAQueryFile},
        {bundle_text("quorvel-queries-v1", R"([["A", "q"]])"), kNotAQueryFile},
        {bundle_text("quorvel-queries-v1", R"([5])"), kNotAQueryFile},
        {R"({"format": "quorvel-queries-v1", "exported_at": 1.5, "queries": []})", kNotAQueryFile},
        {R"([])", kNotAQueryFile},
    };
    // clang-format on
    for (const auto& c : cases) {
        auto refused = import_text(c.text);
        ASSERT_FALSE(refused.ok()) << c.text;
        EXPECT_EQ(refused.error(), make_app_error("VALIDATION_ERROR", c.message)) << c.text;
    }
    auto trailing = import_text(bundle_text("quorvel-queries-v1", "[]") + " x");
    ASSERT_FALSE(trailing.ok());
    EXPECT_EQ(trailing.error().message.rfind(kNotAQueryFile, 0), 0u) << trailing.error().message;

    auto not_utf8 =
        import_text(bundle_text("quorvel-queries-v1", "[{\"name\": \"\xff\", \"soql_text\": \"q\"}]"));
    ASSERT_FALSE(not_utf8.ok());
    EXPECT_EQ(not_utf8.error().code, "IO_ERROR");
    auto missing = import_saved_queries_from_file(t.db(), t.dir() / "absent.json", 1);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message.rfind("Failed to read file: No such file or directory", 0), 0u);
    EXPECT_TRUE(names().empty());
}

TEST_F(QueryBundleTest, ImportIntoAnEmptyLibraryAddsEveryEntryWithoutConnection) {
    auto summary = import_text(
        bundle_text("quorvel-queries-v1", R"([{"name": "A", "soql_text": "q1", "object_name": "Account"},
                                             ["B", "q2", null], {"soql_text": "q3", "name": "C", "x": [1]}])"));
    ASSERT_TRUE(summary.ok()) << summary.error().message;
    EXPECT_EQ(saved_query_import_summary_to_json(*summary).dump(),
              R"({"total_in_file":3,"imported":3,"renamed":0,"skipped_duplicates":0})");
    EXPECT_EQ(t.count("SELECT COUNT(*) FROM saved_queries WHERE connection_id IS NULL AND created_at = 5000 "
                      "AND updated_at = 5000 AND last_run IS NULL"),
              3);
    EXPECT_EQ(t.count("SELECT COUNT(*) FROM saved_queries WHERE object_name IS NULL"), 2);
}

TEST_F(QueryBundleTest, ReimportingAnExportSkipsEveryEntry) {
    save("A", "q1", "Account");
    save("B", "q2");
    auto path = t.dir() / "round.json";
    ASSERT_TRUE(export_saved_queries_to_file(t.db(), path, std::nullopt, 1).ok());
    auto summary = import_saved_queries_from_file(t.db(), path, 2);
    ASSERT_TRUE(summary.ok());
    EXPECT_EQ(summary->skipped_duplicates, 2u);
    EXPECT_EQ(summary->imported, 0u);
    EXPECT_EQ(t.count("SELECT COUNT(*) FROM saved_queries"), 2);
}

TEST_F(QueryBundleTest, TakenNamesGetTheNextFreeNumberAndTrimmedEqualSoqlIsADuplicate) {
    save("Open deals", "SELECT Id FROM Opportunity");
    auto first = import_text(bundle_text("quorvel-queries-v1", R"([
        {"name": "Open deals", "soql_text": "  SELECT Id FROM Opportunity\n"},
        {"name": "Open deals", "soql_text": "SELECT Name FROM Opportunity"}])"));
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(first->skipped_duplicates, 1u);
    EXPECT_EQ(first->renamed, 1u);
    EXPECT_EQ(names(), (std::vector<std::string>{"Open deals", "Open deals (2)"}));

    // The library's "Open deals" now maps to the last SOQL stored under that exact name.
    auto second = import_text(bundle_text(
        "quorvel-queries-v1", R"([{"name": "Open deals", "soql_text": "select id from opportunity"}])"));
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(second->renamed, 1u);
    EXPECT_EQ(names(), (std::vector<std::string>{"Open deals", "Open deals (2)", "Open deals (3)"}));
}

TEST_F(QueryBundleTest, EntriesOfOneFileAreTestedAgainstTheOnesImportedBeforeThem) {
    auto summary = import_text(bundle_text("quorvel-queries-v1", R"([
        {"name": "Same", "soql_text": "q"}, {"name": "Same", "soql_text": "q"},
        {"name": "Clash", "soql_text": "a"}, {"name": "Clash", "soql_text": "b"}])"));
    ASSERT_TRUE(summary.ok());
    EXPECT_EQ(saved_query_import_summary_to_json(*summary).dump(),
              R"({"total_in_file":4,"imported":3,"renamed":1,"skipped_duplicates":1})");
    EXPECT_EQ(names(), (std::vector<std::string>{"Clash", "Clash (2)", "Same"}));
    EXPECT_EQ(t.count("SELECT COUNT(*) FROM saved_queries WHERE name = 'Clash (2)' AND soql_text = 'b'"), 1);

    auto empty = import_text(bundle_text("quorvel-queries-v1", "[]"));
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(saved_query_import_summary_to_json(*empty).dump(),
              R"({"total_in_file":0,"imported":0,"renamed":0,"skipped_duplicates":0})");
}

// An import adds the whole file or none of it: a write that fails part-way (here the third insert, as a
// full disk or a stop would) leaves the library as it was, and so does a name no one could read back.
TEST_F(QueryBundleTest, AnImportAddsTheWholeFileOrNothing) {
    save("Kept", "q0");
    t.exec(
        "CREATE TRIGGER fail_third BEFORE INSERT ON saved_queries WHEN NEW.name = 'Third' "
        "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");
    auto failed = import_text(bundle_text("quorvel-queries-v1", R"([
        {"name": "First", "soql_text": "q1"}, {"name": "Second", "soql_text": "q2"},
        {"name": "Third", "soql_text": "q3"}, {"name": "Fourth", "soql_text": "q4"}])"));
    ASSERT_FALSE(failed.ok());
    EXPECT_NE(failed.error().message.find("database or disk is full"), std::string::npos);
    EXPECT_EQ(names(), std::vector<std::string>{"Kept"});
    t.exec("DROP TRIGGER fail_third");

    auto unreadable = import_text(bundle_text("quorvel-queries-v1", R"([
        {"name": "First", "soql_text": "q1"}, {"name": "bill\u202egpj.exe", "soql_text": "q2"}])"));
    ASSERT_FALSE(unreadable.ok());
    EXPECT_EQ(unreadable.error(),
              make_app_error(codes::kValidation,
                             "Query 2 of the file was not imported, nor any other: Query name holds a "
                             "bidirectional override character"));
    EXPECT_EQ(names(), std::vector<std::string>{"Kept"});
}

TEST_F(QueryBundleTest, CommandsTakeFilePathsAndAnswerCountAndSummary) {
    save("A", "q1");
    CommandRunner runner(t.db());
    std::string path = (t.dir() / "cmd.json").string();
    auto exported = runner.run("export_saved_queries_to_file", {{"filePath", path}, {"queryIds", nullptr}});
    ASSERT_TRUE(exported.ok());
    EXPECT_EQ(exported.value(), 1);
    auto imported = runner.run("import_saved_queries_from_file", {{"filePath", path}});
    ASSERT_TRUE(imported.ok());
    EXPECT_EQ(imported.value()["skipped_duplicates"], 1);
}

TEST_F(QueryBundleTest, ARelativeExportPathStaysInsideDocuments) {
    save("A", "q1");
    CommandRunner runner(t.db());
    const std::filesystem::path documents = t.dir() / "Documents";
    std::filesystem::create_directories(documents / "queries");
    ASSERT_TRUE(DOCUMENTS_DIR.set(documents));

    auto named = runner.run("export_saved_queries_to_file", {{"filePath", "queries/mine.json"}});
    ASSERT_TRUE(named.ok()) << named.error().message;
    EXPECT_TRUE(std::filesystem::exists(documents / "queries" / "mine.json"));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::current_path() / "queries" / "mine.json"));

    auto escaping = runner.run("export_saved_queries_to_file", {{"filePath", "queries/../../escape.json"}});
    ASSERT_TRUE(escaping.decoded);
    ASSERT_FALSE(escaping.ok());
    EXPECT_EQ(escaping.error().code, codes::kValidation);
    EXPECT_EQ(escaping.error().message,
              "Give the full path of the file to write: queries/../../escape.json leads out of the Documents "
              "folder");
    EXPECT_FALSE(std::filesystem::exists(t.dir() / "escape.json"));
}

}  // namespace
}  // namespace quorvel
