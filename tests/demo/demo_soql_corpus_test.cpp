// Replays inputs that once broke the SOQL evaluator (tests/data/demo_soql_corpus/, kept from fuzzing)
// and a table of hostile inputs: each must answer records or an error, all of it valid UTF-8.
#include "core/utf8.h"
#include "salesforce/demo.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace quorvel::demo {
namespace {

void expect_sound(const std::string& soql, const std::string& label) {
    auto result = run_demo_soql(soql);
    if (!result.ok()) {
        EXPECT_TRUE(utf8_valid(result.error().message)) << label;
        return;
    }
    EXPECT_LE(result->records.size(), result->total_size) << label;
    for (const auto& record : result->records) {
        std::string text;
        EXPECT_NO_THROW(text = record.dump()) << label;
        EXPECT_TRUE(utf8_valid(text)) << label;
    }
}

TEST(DemoSoqlCorpusTest, StoredInputsStaySound) {
    const auto corpus = testing::test_data_dir() / "demo_soql_corpus";
    ASSERT_TRUE(std::filesystem::is_directory(corpus)) << corpus;
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        if (!entry.is_regular_file()) continue;
        expect_sound(testing::read_file(entry.path()), entry.path().filename().string());
        ++count;
    }
    EXPECT_GT(count, 0u);
}

TEST(DemoSoqlCorpusTest, HostileInputsStaySound) {
    const std::vector<std::string> inputs = {
        std::string("SELECT Id FROM Account\0 WHERE Name = 'x'", 40),
        "SELECT \xFF\xFE FROM \xC3",                              // invalid UTF-8 in the object name
        "SELEC\xE2\x82\xAC.Name, Account.\xFF FROM Opportunity",  // a cut character in the first item
        "SELECT Account.\xF0\x9F\x98 FROM Contact",
        "SELECT Id FROM Account WHERE limit 5",  // keywords that share their spaces
        "SELECT Id FROM Account ORDER BY limit 2",
        "SELECT Id FROM Account WHERE ORDER BY Name",
        "SELECT Id FROM Account WHERE  ORDER BY  LIMIT ",
        "SELECT Id FROM Account WHERE Name IN (",
        "SELECT Id FROM Account WHERE Name = (')",
        "SELECT Id FROM Account WHERE AnnualRevenue > 1e99999 AND AnnualRevenue < -1e-99999",
        "SELECT Id FROM Account WHERE Name LIKE '%%%%' ORDER BY Id DESC LIMIT 18446744073709551615",
        "SELECT Id FROM Account WHERE Name LIKE '' AND Name LIKE '%'",
        "SELECT Account.attributes, Account., . FROM Opportunity",
        "SELECT Id FROM Contact WHERE \xC4\xB0 = 'x' AND NAME like '\xC4\xB0%'",  // a letter that grows when
                                                                                  // lowered
        "\xE2\x80\xA8 from \xE2\x80\xA8"
        "Account\xE2\x80\xA8where\xC2\x85"
        "Name != null",
        std::string(5000, '('),
        " from  from  from ",
    };
    for (size_t i = 0; i < inputs.size(); ++i)
        expect_sound(inputs[i], "input " + std::to_string(i));

    auto cut = run_demo_soql("SELECT Id FROM Cont\xFF");
    ASSERT_FALSE(cut.ok());
    // The byte was replaced, not dropped.
    EXPECT_NE(cut.error().message.find("sObject type 'Cont\xEF\xBF\xBD' is not supported"),
              std::string::npos);
}

}  // namespace
}  // namespace quorvel::demo
