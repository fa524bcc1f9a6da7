// The readings of what spreadsheet programs write: numbers in scientific form and the rounding they
// show, checkbox words of other languages, error values, and the texts of codes a program rewrote.
#include "sync/text_values.h"
#include "sync/number_texts.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quorvel {
namespace {

TEST(ScientificNumberTest, RoundsTheNumberToTheDigitsShown) {
    struct Case {
        const char* number;
        const char* shown;
        bool same;
    };
    // clang-format off
    const Case cases[] = {
        {"491701234567", "4.91701E+11", true},
        {"491701234567", "4,91701E+011", true},       // Calc in a decimal-comma locale
        {"123456789012345", "1.23457E+14", true},
        {"000123456789012", "1.23457E+11", true},     // a code with leading zeros, as its number
        {"999999500000", "1.00000E+12", true},        // the rounding carries into a new digit
        {"999999400000", "1.00000E+12", false},
        {"491701234567", "4.91702E+11", false},
        {"491701234567", "4.91701E+12", false},
        {"-0.000123456", "-1.23456E-04", true},
        {"0.000123456", "-1.23456E-04", false},
        {"4917", "4.917E+03", true},
        {"+491701234567", "4.91701E+11", true},
        {"(415) 555-0199", "4.15556E+09", false},
        {"0", "0E+00", false},
        // Past 15 digits a spreadsheet keeps the first 15 of a number typed in: cut, not rounded.
        {"1234567890123456", "1.23456789012345E+15", true},
        {"1234567890123456", "1.23456789012346E+15", true},
        {"1234567890123456", "1.23456789012344E+15", false},
    };
    // clang-format on
    for (const Case& c : cases) {
        const auto shown = scientific_number(c.shown);
        if (std::string(c.shown) == "0E+00") {
            EXPECT_FALSE(shown.has_value());
            continue;
        }
        ASSERT_TRUE(shown.has_value()) << c.shown;
        EXPECT_EQ(rounds_to(c.number, *shown), c.same) << c.number << " " << c.shown;
    }
    // Codes that only look like numbers: no exponent sign, no digit before the mark, something after.
    for (const char* text : {"2E10", "E+10", ".5E+3", "1.5E+", "1.5E+1234", "1.5E+3x", "12E+3", "1.E+3"})
        EXPECT_FALSE(scientific_number(text).has_value()) << text;
}

TEST(SpreadsheetRewriteTest, NamesWhatTheProgramDidAndOnlyThat) {
    EXPECT_EQ(spreadsheet_rewrite("Postal Code", "501", "00501"),
              "Postal Code: Salesforce holds 00501; the file's 501 looks like the spreadsheet dropped its "
              "leading zeros: left as it is");
    EXPECT_EQ(
        spreadsheet_rewrite("Code", "0", "000"),
        "Code: Salesforce holds 000; the file's 0 looks like the spreadsheet dropped its leading zeros: "
        "left as it is");
    EXPECT_EQ(spreadsheet_rewrite("Phone", "4.91701E+11", "491701234567"),
              "Phone: Salesforce holds 491701234567; the file's 4.91701E+11 looks like the spreadsheet wrote "
              "it in scientific form: left as it is");
    EXPECT_EQ(
        spreadsheet_rewrite("Phone", "14155550199.0", "14155550199"),
        "Phone: Salesforce holds 14155550199; the file's 14155550199.0 looks like the spreadsheet wrote "
        "it as a decimal number: left as it is");
    EXPECT_TRUE(spreadsheet_rewrite("Code", "501.0", "00501").has_value());
    // The user's edits: other digits, zeros dropped from a code that is not all digits, a new value.
    for (const auto& [sheet, org] : {std::pair{"502", "00501"},
                                     {"501", "0050-1"},
                                     {"501", "501"},
                                     {"00501", "501"},
                                     {"4.91701E+11", "491709999999"},
                                     {"", "00501"}})
        EXPECT_EQ(spreadsheet_rewrite("Field", sheet, org), std::nullopt) << sheet << " " << org;
}

TEST(NumberCellTextTest, IsTheTextTheCellShows) {
    EXPECT_EQ(number_cell_text(14155550199.0), "14155550199");
    EXPECT_EQ(number_cell_text(nlohmann::json(1234567890123456)), "1234567890123456");
    EXPECT_EQ(number_cell_text(2.5), "2.5");
    EXPECT_EQ(number_cell_text(1234567890123450.0), "1.23456789012345E+15");
    EXPECT_EQ(number_cell_text(1.5e19), "1.5E+19");
}

TEST(CheckboxWordTest, ReadsTheWordsOfCalcAndExcelInAnyCase) {
    for (const char* word : {"WAHR",   "wahr",   "Vrai",  "VERO",   "VERDADERO", "VERDADEIRO", "WAAR",
                             "SANT",   "SAND",   "SANN",  "TOSI",   "PRAWDA",    "PRAVDA",     "IGAZ",
                             "ИСТИНА", "истина", "DOĞRU", "ΑΛΗΘΕΣ", "Αληθές",    "ADEVĂRAT",   "TRUE"})
        EXPECT_EQ(checkbox_word(word), true) << word;
    for (const char* word :
         {"FALSCH", "FAUX", "FALSO", "falso", "ONWAAR", "FALSKT", "FALSK", "USANN", "EPÄTOSI", "epätosi",
          "FAŁSZ", "NEPRAVDA", "HAMIS", "ЛОЖЬ", "YANLIŞ", "yanlış", "ΨΕΥΔΕΣ", "FALS"})
        EXPECT_EQ(checkbox_word(word), false) << word;
    for (const char* word : {"yes", "ja", "oui", "WAHR ", "", "\xFF"})
        EXPECT_EQ(checkbox_word(word), std::nullopt) << word;
}

TEST(ErrorValueTextTest, KnowsTheErrorsOfFormulasAndNothingElse) {
    for (const char* text : {"#N/A", "#DIV/0!", "#VALUE!", "#REF!", "#NAME?", "#NUM!", "#NULL!", "#SPILL!",
                             "#CALC!", "#NV", "#WERT!", "Err:502", "<error: NA>", "<error: Div0>"})
        EXPECT_TRUE(is_error_value_text(text)) << text;
    for (const char* text : {"#1", "#N/A later", "n/a", "Err:5", "<error: Oops>", "#", ""})
        EXPECT_FALSE(is_error_value_text(text)) << text;
}

TEST(StoredTextFormTest, TrimsAndComposesAsTheOrgStores) {
    EXPECT_EQ(stored_text_form("Acme"), std::nullopt);
    EXPECT_EQ(stored_text_form(" Acme\t"), "Acme");
    EXPECT_EQ(stored_text_form("   "), "");
    EXPECT_EQ(stored_text_form("Zu\u0308rich"), "Z\u00FCrich");
    EXPECT_EQ(stored_text_form("Z\u00FCrich"), std::nullopt);
    // A no-break space is kept, as the org keeps it; text that is not UTF-8 is only trimmed.
    EXPECT_EQ(stored_text_form("\u00A0Acme"), std::nullopt);
    EXPECT_EQ(stored_text_form("\xFF\xFE "), "\xFF\xFE");
}

}  // namespace
}  // namespace quorvel
