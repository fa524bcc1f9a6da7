// The classification prompt and the reading of the model's reply into a value and evidence.
#include "enrichment/classify_page.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

// The allowed values in the spelling a result must use: a reply of "HEALTH CARE" has to come back
// as "Health Care". That entry also has a space inside it, so reading only the first word after
// the label would miss it.
const std::vector<std::string> kValues = {"Retail", "Technology", "Health Care"};

// The table pins the reading rules. Labels are case-sensitive, so "Category:" is not read, while
// the value is trimmed and matched without regard to case. The whole value must match, so
// "Technology." gives nothing. A repeated label overrides the earlier one: Retail then Technology
// gives Technology, and evidence a then b gives b.
TEST(ClassifyPageTest, RepliesReadIntoAValueAndEvidence) {
    struct Case {
        std::string reply;
        // Empty for UNKNOWN, for a value outside the list and for a missing line alike; the
        // evidence is still read in each of these cases.
        std::optional<std::string> value;
        std::string evidence;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"CATEGORY: Technology\nEVIDENCE: builds software", "Technology", "builds software"},
        {"CATEGORY: technology\r\nEVIDENCE:   cloud tools  \r\n", "Technology", "cloud tools"},
        {"  CATEGORY:   HEALTH CARE  \nEVIDENCE: clinics", "Health Care", "clinics"},
        {"Category: Technology\nEVIDENCE: x", std::nullopt, "x"},
        {"CATEGORY: Technology", "Technology", ""},
        {"CATEGORY: Technology\nEVIDENCE:", "Technology", ""},
        {"CATEGORY: UNKNOWN\nEVIDENCE: too thin", std::nullopt, "too thin"},
        {"CATEGORY: unknown", std::nullopt, ""},
        {"CATEGORY: Technology.\nEVIDENCE: x", std::nullopt, "x"},
        {"CATEGORY: Retail\nCATEGORY: Technology\nEVIDENCE: a\nEVIDENCE: b", "Technology", "b"},
        {"CATEGORY:", std::nullopt, ""},
        {"Sure! Here it is.\n\nCATEGORY: Retail\nEVIDENCE: shops", "Retail", "shops"},
        {"", std::nullopt, ""},
    };
    // clang-format on
    for (const Case& c : cases) {
        Classification got = read_classification(c.reply, kValues);
        EXPECT_EQ(got.value, c.value) << c.reply;
        EXPECT_EQ(got.evidence, c.evidence) << c.reply;
    }
}

TEST(ClassifyPageTest, ThePromptCarriesTheTitleTextValuesAndInstruction) {
    const std::string prompt =
        classification_prompt("Acme", "We sell things.", {"Retail", "Technology"}, std::nullopt);
    // The whole prompt is compared, so a change to one word or line break in the template fails
    // here.
    EXPECT_EQ(
        prompt,
        "You are classifying a company from its own website text.\n\nWebsite title: Acme\nWebsite text:\n"
        "We sell things.\n\nPick the category for this company from THIS EXACT list (copy one verbatim, or "
        "UNKNOWN):\nRetail, Technology\n\nChoose the single best-fitting category. If none fit or the text "
        "is too thin to tell, answer UNKNOWN.\nThen give one short piece of supporting evidence from the "
        "text.\n\nFormat your answer as:\nCATEGORY: <one category or UNKNOWN>\nEVIDENCE: <short "
        "justification>");
    const std::string keep = classification_prompt("Acme", "x", kValues, std::string("Retail"));
    EXPECT_NE(
        keep.find("The field currently says \"Retail\". Treat that as likely correct: answer with "
                  "\"Retail\" unless the website CLEARLY shows it is wrong. Only choose a different "
                  "category when the page gives strong, specific evidence against the current value. If "
                  "unsure, keep \"Retail\".\n"),
        std::string::npos);
    // An empty current value asks for the best fit.
    EXPECT_NE(
        classification_prompt("A", "x", kValues, std::string("")).find("Choose the single best-fitting"),
        std::string::npos);
}

// The limit counts characters, not bytes. The input is 14000 bytes and the expected part 12000; a
// cut at 6000 bytes would keep only 3000 of these characters.
TEST(ClassifyPageTest, ThePageTextIsCutTo6000Characters) {
    std::string text;
    for (int i = 0; i < 7000; ++i)
        text += "\xC3\xA9";  // two bytes, one character
    const std::string prompt = classification_prompt("T", text, kValues, std::nullopt);
    std::string expected;
    for (int i = 0; i < 6000; ++i)
        expected += "\xC3\xA9";
    // The label before the text and the blank line after it are part of the search, so a longer
    // remainder fails as well as a shorter one.
    EXPECT_NE(prompt.find("Website text:\n" + expected + "\n\n"), std::string::npos);
}

TEST(ClassifyPageTest, AGenerationAsksOnceAtLowTemperatureAndAFailureGivesNothing) {
    // Neither starting value is one the test expects, so a generator that was not called cannot
    // pass the checks below.
    float temperature = -1;
    std::uint32_t max_tokens = 0;
    TextGenerator ok = [&](std::string_view, float t, std::uint32_t m) -> Result<std::string> {
        temperature = t;
        max_tokens = m;
        return std::string("CATEGORY: Retail\nEVIDENCE: shops");
    };
    Classification got = classify_page("T", "x", kValues, std::nullopt, ok);
    EXPECT_EQ(got.value, "Retail");
    EXPECT_FLOAT_EQ(temperature, 0.2f);
    EXPECT_EQ(max_tokens, 200u);
    TextGenerator failing = [](std::string_view, float, std::uint32_t) -> Result<std::string> {
        return make_app_error(codes::kInference, "no model loaded");
    };
    // The generator's error does not reach the caller: it turns into a classification with no
    // value and empty evidence, replacing the "Retail" that got held before.
    got = classify_page("T", "x", kValues, std::nullopt, failing);
    EXPECT_FALSE(got.value);
    EXPECT_EQ(got.evidence, "");
}

}  // namespace
}  // namespace quorvel
