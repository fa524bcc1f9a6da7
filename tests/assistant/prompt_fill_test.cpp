// Prompt placeholders are filled in one pass: a question, request or data sample that holds another
// placeholder's name reaches the model as it was typed, and every placeholder is filled once, in place.
#include "assistant/prompt_fill.h"
#include "assistant/deep_answers.h"
#include "assistant/pool_answers.h"
#include "assistant/reports.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

// Checks that text put into a prompt is not itself searched for placeholders. The filling function
// is tested first on tiny templates, then through four prompt builders whose inputs contain
// placeholder names. occurrences() counts matches that do not overlap, so a result of 1 shows that
// a value arrived whole and was not inserted a second time. The part must not be empty, because
// the search moves forward by its length.
size_t occurrences(const std::string& text, std::string_view part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

TEST(PromptFillTest, ValuesAreNeverSearchedForPlaceholders) {
    struct Case {
        std::string templ;
        std::string a, b;
        std::string expected;
    };
    // In the first case {a} brings in the text "{b}", which stays, while the template's own {b}
    // becomes x. Filling follows the template and not the list of values, so "{b}{a}{" gives
    // "21{". Unknown names and unclosed braces are left alone.
    const Case cases[] = {
        {"Q: {a}\nT: {b}\n", "what is {b}?", "x", "Q: what is {b}?\nT: x\n"},
        {"Q: {a}\nT: {b}\n", "q", "cell {a} {b}", "Q: q\nT: cell {a} {b}\n"},
        {"{b}{a}{", "1", "2", "21{"},
        {"{c} {a", "1", "2", "{c} {a"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fill_placeholders(c.templ, {{"{a}", c.a}, {"{b}", c.b}}), c.expected) << c.templ;
}

TEST(PromptFillTest, PromptsKeepTheUsersTextWhereItBelongs) {
    GeneratedQuery query;
    query.columns = {"Name"};
    // A cell that names {question}: if cells were searched, the question would appear twice and
    // the count of 1 below would fail.
    query.rows = {{"row says {question}"}};
    const std::string narration = narration_prompt("Which {table} is biggest?", query);
    EXPECT_NE(narration.find("Question: Which {table} is biggest?\n"), std::string::npos);
    EXPECT_NE(narration.find("row says {question}"), std::string::npos);
    EXPECT_EQ(occurrences(narration, "Which {table} is biggest?"), 1u);

    // The request names two placeholders, and no tables are passed, so the request is the only
    // user text in this prompt.
    const std::string plan = planning_prompt({}, "compare {schema} and {count}");
    EXPECT_EQ(occurrences(plan, "compare {schema} and {count}"), 1u);

    // Both the step's question and its only cell hold placeholder names. The same step goes
    // through the answer prompt and the report prompt.
    AnswerStep step{"how many {question}?", "SELECT 1", {"n"}, {{"{figures}"}}};
    const std::string answer = deep_answer_prompt("about {figures}", {step});
    EXPECT_EQ(occurrences(answer, "about {figures}"), 1u);
    EXPECT_EQ(occurrences(answer, "how many {question}?"), 1u);

    const std::string report = report_prompt("Title {figures}", {step});
    EXPECT_EQ(occurrences(report, "Title {figures}"), 1u);
    EXPECT_EQ(occurrences(report, "how many {question}?"), 1u);
}

}  // namespace
}  // namespace quorvel
