// The read-only SQL text check, case by case.
#include "data_pool/safety.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

// The refusal texts are compared whole, so a change of wording in the check must be made here too.
// Together with denied() they cover each way a case below can be refused: more than one statement,
// nothing left once blanks and comments are gone, a wrong first word, or a listed word.
const char* const kSingle = "only a single statement is allowed";
const char* const kEmpty = "empty query";
const char* const kFirst = "query must start with SELECT or WITH";

// The word must be passed in lower case, because the message shows it that way however the SQL
// spells it: GLOB is reported as 'glob'.
std::string denied(const std::string& word) {
    return "'" + word + "' is not allowed - only read-only SELECT queries are permitted";
}

// Listed words count only when they stand alone, so updated_at passes and set does not. Comments
// and single-quoted strings are skipped, but double-quoted names are searched, which is why "Last
// Update" is refused for update. Comment marks inside either kind of quotes open no comment, so
// the text after them is still checked.
TEST(ReadOnlySqlCheckTest, CasesAndTheirVerdicts) {
    // clang-format off
    const std::vector<std::pair<std::string, std::string>> cases = {  // sql, refusal ("" passes)
        {"SELECT 1;",                                        ""},
        {"SELECT 1;   \n\t",                                 ""},
        {"SELECT 1;;",                                       kSingle},
        {"SELECT 1; SELECT 2",                               kSingle},
        {"SeLeCt * FROM t; DrOp TABLE t",                    kSingle},
        {"",                                                 kEmpty},
        {" \n\t\u00a0 ",                                     kEmpty},
        {"-- only a comment",                                kEmpty},
        {"/* only a comment */",                             kEmpty},
        {"/* unclosed",                                      kEmpty},
        {"(SELECT 1)",                                       kFirst},
        {"EXPLAIN SELECT 1",                                 kFirst},
        {"  \n WITH t AS (SELECT 1) SELECT * FROM t",        ""},
        {"selection",                                        ""},
        {"/* lead */ select 1",                              ""},
        {"SELECT 'drop table x' FROM t",                     ""},
        {"SELECT * FROM t WHERE name = 'it''s'",             ""},
        {"SELECT \"Last Update\" FROM t",                    denied("update")},
        {"SELECT updated_at FROM t",                         ""},
        {"SELECT set FROM t",                                denied("set")},
        {"SELECT 1 -- then drop everything",                 ""},
        {"SELECT 1 /* drop */ + 2",                          ""},
        {"SELECT '--'; SELECT 2",                            kSingle},
        {"SELECT \"--\" FROM t; SELECT 2",                   kSingle},
        {"SELECT '/*' AS a FROM t WHERE delete = 1 -- */",   denied("delete")},
        {"SELECT \"/*\" FROM t WHERE x = 1 */ OR drop",      denied("drop")},
        {"SELECT * FROM read_csv('x.csv')",                  denied("read_csv")},
        {"SELECT * FROM read_csv_auto('x.csv')",             ""},
        {"SELECT * FROM GLOB('*')",                          denied("glob")},
        {"SELECT a FROM t UNION ALL SELECT b FROM Pragma_x", ""},
        {"SELECT 1 FROM t WHERE x = 'open",                  ""},
        {"WITH x AS (SELECT 1) INSERT INTO t SELECT * FROM x", denied("insert")},
        {"SELECT \"Été\" FROM t",                            ""},
        {"SELECT * FROM t WHERE 'a' = 'a' AND call_id = 2",  ""},
        {"SELECT * FROM t WHERE x = 1 AND CALL(2)",          denied("call")},
    };
    // clang-format on
    for (const auto& [sql, refusal] : cases) {
        Status verdict = check_read_only_sql(sql);
        if (refusal.empty()) {
            // The streamed text is evaluated only when the expectation fails, so error() is read
            // only on a verdict that has one.
            EXPECT_TRUE(verdict.ok()) << sql << " -> " << verdict.error().message;
        } else {
            // This has to stop the test, since the next line reads error() and a passing verdict
            // has none. The remaining cases then go unchecked.
            ASSERT_FALSE(verdict.ok()) << sql;
            // Comparing the whole error pins the validation code along with the message.
            EXPECT_EQ(verdict.error(), make_app_error(codes::kValidation, refusal)) << sql;
        }
    }
}

TEST(ReadOnlySqlCheckTest, TheDenyListHoldsTwentyFourLowerCaseWords) {
    // Adding or removing a word has to be matched here, and the first and last words are pinned
    // below as well.
    ASSERT_EQ(DENIED_SQL_WORDS.size(), 24u);
    EXPECT_EQ(DENIED_SQL_WORDS.front(), "insert");
    EXPECT_EQ(DENIED_SQL_WORDS.back(), "system");
    for (std::string_view word : DENIED_SQL_WORDS) {
        // Blanks on both sides make the word stand alone, in a query that is otherwise a single
        // plain SELECT, so only the word itself can cause the refusal.
        Status verdict = check_read_only_sql("SELECT x FROM t WHERE " + std::string(word) + " = 1");
        ASSERT_FALSE(verdict.ok()) << word;
        EXPECT_EQ(verdict.error().message, denied(std::string(word)));
    }
}

}  // namespace
}  // namespace quorvel
