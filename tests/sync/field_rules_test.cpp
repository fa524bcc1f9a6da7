#include "sync/field_rules.h"

#include <gtest/gtest.h>

#include <cmath>

#include <string>
#include <vector>

namespace quorvel {
namespace {

using nlohmann::json;

struct NormalizeCase {
    const char* type;
    json input;
    json expected;
};

void expect_normalized(const std::vector<NormalizeCase>& cases) {
    for (const auto& c : cases) {
        const json got = normalize_field_value(c.input, c.type);
        EXPECT_EQ(got, c.expected) << c.type << " " << c.input.dump();
        // Kinds matter too: the integer 1000 and the float 1000.0 are equal JSON but not the same value.
        EXPECT_EQ(got.type(), c.expected.type()) << c.type << " " << c.input.dump();
    }
}

TEST(NormalizeFieldValueTest, NumberFieldsReadOnlyPlainDecimalTexts) {
    std::vector<NormalizeCase> cases;
    for (const char* type : {"int", "long", "double", "currency", "percent"}) {
        cases.push_back({type, "1000", 1000.0});
        cases.push_back({type, "1000.0", 1000.0});
        cases.push_back({type, "-2.5e3", -2500.0});
        cases.push_back({type, "+.5", 0.5});
        cases.push_back({type, "7.", 7.0});
        cases.push_back({type, "1E-2", 0.01});
        cases.push_back({type, 1000, 1000});
        cases.push_back({type, 2.25, 2.25});
        // Texts a user might type that are not plain numbers are unreadable, never a number.
        for (const char* bad : {"1,000", " 1000", "1000 ", "$5", ".", "1e", "1.2.3", "0x10", "inf",
                                "-Infinity", "NaN", "1e999", "1 23", "12 3456", "1 234,"}) {
            cases.push_back({type, bad, nullptr});
        }
        // Digits grouped by blanks, no-break spaces or narrow no-break spaces, as the user's locale
        // writes them; the mark after the groups is the decimal mark.
        cases.push_back({type, "1 234,5", 1234.5});
        cases.push_back({type, "-1\u00A0234\u00A0567", -1234567.0});
        cases.push_back({type, "1\u202F234.25", 1234.25});
        // A percentage is a percent field's value as shown; any other number field cannot read it.
        const bool percent = std::string_view(type) == "percent";
        cases.push_back({type, "5%", percent ? json(5.0) : json(nullptr)});
        cases.push_back({type, "1,5 %", percent ? json(1.5) : json(nullptr)});
        cases.push_back({type, "12.5\u00A0%", percent ? json(12.5) : json(nullptr)});
        cases.push_back({type, "1,500%", nullptr});
        cases.push_back({type, "%", nullptr});
        // An integer of more digits than a spreadsheet keeps (a text cell of the export) stays exact.
        cases.push_back({type, "123456789012345678", std::uint64_t{123456789012345678}});
        cases.push_back({type, "+18446744073709551615", std::uint64_t{18446744073709551615u}});
        cases.push_back({type, "-9223372036854775808", std::int64_t{INT64_MIN}});
        cases.push_back({type, "-1234567890123456", std::int64_t{-1234567890123456}});
        cases.push_back({type, "123456789012345", 123456789012345.0});
        cases.push_back({type, "1000000000000000000", 1e18});
        cases.push_back({type, "0000000000000000012", 12.0});
        cases.push_back({type, "18446744073709551616", 18446744073709551616.0});
        cases.push_back({type, "-9223372036854775809", -9223372036854775809.0});
        cases.push_back({type, "1234567890123456.0", 1234567890123456.0});
        cases.push_back({type, true, nullptr});
        cases.push_back({type, json::array({1}), nullptr});
        cases.push_back({type, "", nullptr});
        cases.push_back({type, nullptr, nullptr});
    }
    expect_normalized(cases);
}

TEST(NormalizeFieldValueTest, BooleanFields) {
    expect_normalized({
        {"boolean", "TRUE", true},
        {"boolean", "True", true},
        {"boolean", "1", true},
        {"boolean", "FALSE", false},
        {"boolean", "0", false},
        {"boolean", true, true},
        {"boolean", false, false},
        {"boolean", "yes", nullptr},
        {"boolean", " true", nullptr},
        // A spreadsheet program's number 1 and 0 in a checkbox column, as the texts are read.
        {"boolean", 1, true},
        {"boolean", 1.0, true},
        {"boolean", 0, false},
        {"boolean", 0.0, false},
        {"boolean", 2, nullptr},
        {"boolean", 0.5, nullptr},
        {"boolean", "", nullptr},
        {"boolean", json::object(), nullptr},
    });
}

TEST(DecimalCommaTest, ReadsEachNumberEveryWayItCanMean) {
    const struct {
        const char* text;
        std::vector<double> readings;
    } cases[] = {
        {"1300000,5", {1300000.5}},
        {"1.300.000,5", {1300000.5}},
        {"-12,25", {-12.25}},
        {"1234.5", {1234.5}},
        {"1,234.5", {1234.5}},
        {"1.300.000", {1300000}},
        {"42", {42}},
        {"1,23456789012346E+017", {1.23456789012346e17}},
        {"-9,5e-3", {-0.0095}},
        {"1,5E", {}},
        // A point or a comma before three digits is a decimal mark or a thousands separator.
        {"1.300", {1300, 1.3}},
        {"1,300", {1.3, 1300}},
        {"1.30", {1.3}},
        {"1,2,3", {}},
        {"12,5%", {}},
        {" 12,5", {}},
        {"", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decimal_comma_readings(c.text), c.readings) << c.text;
}

TEST(PercentCellTest, TheShownPercentageExactly) {
    EXPECT_EQ(percent_cell_number(0.15), 15.0);  // 0.15 * 100 is 15.000000000000002
    EXPECT_EQ(percent_cell_number(0.125), 12.5);
    EXPECT_EQ(percent_cell_number(1), 100.0);
    EXPECT_EQ(percent_cell_number(-0.0001), -0.01);
    EXPECT_EQ(percent_cell_number(0.333), 33.3);
    EXPECT_FALSE(percent_cell_number(std::nan("")).has_value());
}

TEST(NormalizeFieldValueTest, DateAndDateTimeFields) {
    expect_normalized({
        {"date", "2024-01-31T00:00:00Z", "2024-01-31"},
        {"date", "2024-01-31", "2024-01-31"},
        {"date", "2024-1-31", "2024-1-31"},
        // A spreadsheet serial date that nothing turned into a date is not readable as one.
        {"date", 45322, nullptr},
        {"date", true, nullptr},
        // The tenth byte inside a two-byte character: the text is kept whole.
        {"date", "2024-01-3\xC3\xA9xyz", "2024-01-3\xC3\xA9xyz"},
        {"datetime", 45322.5, nullptr},
        {"datetime", "", nullptr},
        {"datetime", "next Tuesday", "next Tuesday"},
        {"datetime", "2024-02-30T10:00:00Z", "2024-02-30T10:00:00Z"},
    });
}

TEST(NormalizeFieldValueTest, DateTimesOfOneInstantShareOneForm) {
    // The file's canonical form, Salesforce's form, and other ISO spellings of the same instant.
    const char* same_instant[] = {
        "2024-01-15T10:30:00Z", "2024-01-15T10:30:00.000+0000", "2024-01-15T10:30:00.000Z",
        "2024-01-15T10:30Z",    "2024-01-15T11:30:00+01:00",    "2024-01-15T05:30:00.000-0500",
        "2024-01-15T10:30:00",  "2024-01-16T00:30:00+14",       "2024-01-15T10:30:00.0004Z",
    };
    for (const char* text : same_instant) {
        EXPECT_EQ(normalize_field_value(text, "datetime"), "2024-01-15T10:30:00Z") << text;
    }
    // Offsets that cross a day, a month and a year boundary.
    EXPECT_EQ(normalize_field_value("2024-03-01T01:00:00.000+0200", "datetime"), "2024-02-29T23:00:00Z");
    EXPECT_EQ(normalize_field_value("2023-12-31T20:00:00-05:00", "datetime"), "2024-01-01T01:00:00Z");
    // Milliseconds count when they are there.
    EXPECT_EQ(normalize_field_value("2024-01-15T10:30:00.250+0000", "datetime"), "2024-01-15T10:30:00.250Z");
    EXPECT_FALSE(values_equal(normalize_field_value("2024-01-15T10:30:00.250+0000", "datetime"),
                              normalize_field_value("2024-01-15T10:30:00Z", "datetime")));
    EXPECT_FALSE(values_equal(normalize_field_value("2024-01-15T10:30:01Z", "datetime"),
                              normalize_field_value("2024-01-15T10:30:00.000+0000", "datetime")));
}

TEST(NormalizeFieldValueTest, TextsTakeTheFormTheOrgStores) {
    expect_normalized({
        // Trimmed of the blanks and control characters the org trims; no-break spaces are kept.
        {"string", "Acme ", "Acme"},
        {"picklist", "\tEnergy\r\n", "Energy"},
        {"phone", " ", nullptr},
        {"string", "Acme\u00A0", "Acme\u00A0"},
        {"string", "", nullptr},
        {"string", nullptr, nullptr},
        {"picklist", "Hot", "Hot"},
        // Decomposed characters, as macOS programs write them, in the composed form the org holds.
        {"string", "Zu\u0308rich ", "Z\u00FCrich"},
        {"textarea", "Z\u00FCrich", "Z\u00FCrich"},
        // A number cell is the text it shows, never "14155550199.0".
        {"phone", 14155550199.0, "14155550199"},
        {"email", 5, "5"},
        {"string", 2.5, "2.5"},
        {"textarea", true, true},
        {"address", json::object({{"city", "Paris"}}), json::object({{"city", "Paris"}})},
        {"base64", "QQ== ", "QQ== "},
    });
}

TEST(NormalizeFieldValueTest, ReferencesAndTimesTakeSalesforcesForm) {
    expect_normalized({
        // A report's 15 characters and the API's 18 are one record; the first 15 name it, case and all.
        {"reference", "001A0000006Vm9r", "001A0000006Vm9rIAC"},
        {"reference", "001A0000006Vm9rIAC", "001A0000006Vm9rIAC"},
        {"reference", "001a0000006Vm9r", "001a0000006Vm9rAAC"},
        {"reference", "Acme Corp", "Acme Corp"},
        {"reference", " 001A0000006Vm9r ", "001A0000006Vm9rIAC"},
        {"reference", " ", nullptr},
        {"reference", 5, 5},
        {"time", "9:30", "09:30:00.000Z"},
        {"time", "09:30:15", "09:30:15.000Z"},
        {"time", "09:30:15.25Z", "09:30:15.250Z"},
        {"time", "2:30 PM", "14:30:00.000Z"},
        {"time", "12:05 am", "00:05:00.000Z"},
        {"time", "25:00", "25:00"},
        {"time", "13:00 PM", "13:00 PM"},
        {"time", "soon", "soon"},
    });
}

TEST(ValuesEqualTest, ComparesByKind) {
    struct Case {
        json a;
        json b;
        bool equal;
    };
    // clang-format off
    const Case cases[] = {
        {nullptr, nullptr, true},
        // Numbers agree to the 15 significant digits a spreadsheet keeps: its rounding is no change, an
        // edit at any digit it keeps is one, at every magnitude.
        {1000, 1000.0000000001, false},
        {1000, 1000.000000000001, true},
        {1000, 1000.00001, false},
        {5, 5.0, true},
        {-0.0, 0, true},
        {0.30000000000000004, 0.3, true},
        {1.0000000000000002, 1, true},
        {2.5e-10, 9e-10, false},
        {2.5e-10, 2.50000000000001e-10, false},
        {1.234567890123456e-300, 1.23456789012346e-300, true},
        {-7.000000000000001, -7, true},
        {-7.00000000000001, -7, false},
        {123456789012345678, 1.23456789012346e17, true},
        {123456789012345678, 1.23456789012345e17, false},
        {9.999999999999999e16, 1e17, true},
        // Two integers compare exactly, whatever their size.
        {123456789012345678, 123456789012345679, false},
        {std::uint64_t{123456789012345678}, std::int64_t{123456789012345678}, true},
        {18446744073709551615u, -1, false},
        {-3, 4294967296u, false},
        {true, true, true},
        {true, false, false},
        {"Acme", "Acme", true},
        {"Acme ", "Acme", false},
        {"acme", "Acme", false},
        // CR LF, a lone CR and LF are one line end, wherever they stand; other characters still count.
        {"one\r\ntwo", "one\ntwo", true},
        {"one\rtwo", "one\ntwo", true},
        {"one\r\ntwo", "one\rtwo", true},
        {"\r\none\r\n", "\none\n", true},
        {"one\r\r\ntwo", "one\n\ntwo", true},
        {"one\r\ntwo", "one\n\ntwo", false},
        {"one\n\rtwo", "one\ntwo", false},
        {"one\r\n", "one", false},
        {"one\r\ntwo", "one\ntwO", false},
        {"one\r\ntwo", "one\r\ntwo ", false},
        {"one\ttwo", "one\ntwo", false},
        {json::array({1, 2}), json::array({1, 2}), true},
        {json::array({1, 2}), json::array({2, 1}), false},
        {json::object({{"a", 1}}), json::object({{"a", 1}}), true},
        {json::object({{"a", 1}}), json::object({{"a", 2}}), false},
        {nullptr, "", false},
        {"1", 1, false},
        {true, 1, false},
        {json::array(), json::object(), false},
    };
    // clang-format on
    for (const auto& c : cases) {
        EXPECT_EQ(values_equal(c.a, c.b), c.equal) << c.a.dump() << " vs " << c.b.dump();
        EXPECT_EQ(values_equal(c.b, c.a), c.equal) << c.b.dump() << " vs " << c.a.dump();
    }
    // Both sides empty in their own way compare equal once normalised.
    EXPECT_TRUE(values_equal(normalize_field_value("", "string"), normalize_field_value(nullptr, "string")));
}

TEST(DateTimeSheetValueTest, AgreesAtThePrecisionTheSheetHolds) {
    struct Case {
        const char* sheet;
        const char* other;
        bool agrees;
    };
    // clang-format off
    const Case cases[] = {
        // A sheet without a fraction: the same second, cut or rounded.
        {"2024-03-01T08:30:17Z", "2024-03-01T08:30:17.250+0000", true},
        {"2024-03-01T08:30:17Z", "2024-03-01T08:30:17.999Z", true},
        {"2024-03-01T08:30:18Z", "2024-03-01T08:30:17.500Z", true},
        {"2024-03-02T00:00:00Z", "2024-03-01T23:59:59.600Z", true},
        {"2024-01-01T00:00:00Z", "2023-12-31T23:59:59.750Z", true},
        // Another second is a change.
        {"2024-03-01T08:30:18Z", "2024-03-01T08:30:17.250Z", false},
        {"2024-03-01T08:30:18Z", "2024-03-01T08:30:17.499Z", false},
        {"2024-03-01T08:30:16Z", "2024-03-01T08:30:17.250Z", false},
        {"2024-03-01T08:30:17Z", "2024-03-01T08:30:18Z", false},
        {"2024-03-01T08:31:17Z", "2024-03-01T08:30:17.250Z", false},
        // A sheet with milliseconds says exactly which instant it means.
        {"2024-03-01T08:30:17.250Z", "2024-03-01T08:30:17.000+0000", false},
        {"2024-03-01T08:30:17.250Z", "2024-03-01T08:30:17.251Z", false},
        {"2024-03-01T08:30:17.250Z", "2024-03-01T08:30:17.250+0000", true},
        {"2024-03-01T08:30:17Z", "2024-03-01T08:30:17.000Z", true},
        // Texts that are no date-time agree only with themselves.
        {"next Tuesday", "next Tuesday", true},
        {"2024-03-01", "2024-03-01T00:00:00.250Z", false},
        {"2024-02-30T10:00:00Z", "2024-02-30T10:00:00.250Z", false},
    };
    // clang-format on
    for (const auto& c : cases) {
        const json sheet = normalize_field_value(c.sheet, "datetime");
        const json other = normalize_field_value(c.other, "datetime");
        EXPECT_EQ(datetime_sheet_value_matches(sheet, other), c.agrees) << c.sheet << " vs " << c.other;
    }
    EXPECT_TRUE(datetime_sheet_value_matches(nullptr, nullptr));
    EXPECT_FALSE(datetime_sheet_value_matches(nullptr, "2024-03-01T08:30:17.250Z"));
    EXPECT_FALSE(datetime_sheet_value_matches("2024-03-01T08:30:17Z", nullptr));
}

SObjectField field(const char* type, bool updateable, bool createable, bool nillable, bool defaulted) {
    SObjectField f;
    f.name = "Field__c";
    f.label = "Field";
    f.field_type = type;
    f.updateable = updateable;
    f.createable = createable;
    f.nillable = nillable;
    f.defaulted_on_create = defaulted;
    return f;
}

TEST(FieldRulesTest, WritableAndRequired) {
    struct Case {
        SObjectField f;
        bool writable;
        bool required;
    };
    // clang-format off
    const Case cases[] = {
        {field("string", true, true, false, false), true, true},
        {field("string", false, true, false, false), true, true},
        {field("string", true, false, false, false), true, true},
        {field("string", true, true, true, false), true, false},
        {field("string", true, true, false, true), true, false},
        {field("string", false, false, false, false), false, false},
        {field("boolean", true, true, false, false), true, false},
        {field("address", true, true, false, false), false, false},
        {field("location", true, true, false, false), false, false},
    };
    // clang-format on
    for (const auto& c : cases) {
        EXPECT_EQ(is_writable_field(c.f), c.writable) << c.f.field_type;
        EXPECT_EQ(is_required_field(c.f), c.required) << c.f.field_type;
    }
}

SObjectField picklist(const char* type, bool restricted,
                      const std::vector<std::pair<std::string, bool>>& values) {
    SObjectField f = field(type, true, true, true, false);
    f.name = "Rating__c";
    f.restricted_picklist = restricted;
    for (const auto& [value, active] : values)
        f.picklist_values.push_back({value, std::nullopt, active});
    return f;
}

TEST(PicklistWarningsTest, NamesTheAllowedValues) {
    std::vector<std::pair<std::string, bool>> ten;
    // Listed out of order: the allowed text is sorted.
    for (const char* v : {"J", "B", "A", "C", "D", "E", "F", "G", "H", "I"})
        ten.emplace_back(v, true);
    EXPECT_EQ(picklist_warnings("Z", picklist("picklist", true, ten)),
              std::vector<std::string>{
                  "'Z' is not a valid option for Rating__c. Allowed: A, B, C, D, E, F, G, H (and 2 more)"});
    EXPECT_TRUE(picklist_warnings("J", picklist("picklist", true, ten)).empty());

    std::vector<std::pair<std::string, bool>> eight(ten.begin() + 2, ten.end());
    EXPECT_EQ(
        picklist_warnings("Z", picklist("picklist", true, eight)),
        std::vector<std::string>{"'Z' is not a valid option for Rating__c. Allowed: A, C, D, E, F, G, H, I"});

    // Inactive values are refused like any other; with no active value the allowed text is empty.
    EXPECT_EQ(picklist_warnings("Old", picklist("picklist", true, {{"Old", false}, {"New", true}})),
              std::vector<std::string>{"'Old' is not a valid option for Rating__c. Allowed: New"});
    EXPECT_EQ(picklist_warnings("Old", picklist("picklist", true, {{"Old", false}})),
              std::vector<std::string>{"'Old' is not a valid option for Rating__c. Allowed: "});

    // A single-select value is taken whole, trailing blank included, and the blank is pointed out.
    EXPECT_EQ(picklist_warnings("A ", picklist("picklist", true, {{"A", true}})),
              std::vector<std::string>{
                  "'A ' is not a valid option for Rating__c: it has a blank at its end. Allowed: A"});
}

TEST(PicklistWarningsTest, MultiSelectPiecesAreTrimmedAndChecked) {
    const auto f = picklist("multipicklist", true, {{"A", true}, {"B", true}});
    EXPECT_EQ(picklist_warnings("A; ;B;Z", f),
              std::vector<std::string>{"'Z' is not a valid option for Rating__c. Allowed: A, B"});
    // No-break spaces and a trailing separator are blanks and an empty piece.
    EXPECT_TRUE(picklist_warnings("\xC2\xA0"
                                  "A\xC2\xA0;B;",
                                  f)
                    .empty());
    EXPECT_EQ(picklist_warnings("X;Y", f).size(), 2u);
}

TEST(PicklistWarningsTest, ABlankAroundASingleValueIsToldInAnyPicklist) {
    const auto open = picklist("picklist", false, {{"Energy", true}, {"Retail", true}});
    EXPECT_EQ(picklist_warnings("Energy ", open),
              std::vector<std::string>{"'Energy ' is not a value of the Rating__c picklist: it has a blank "
                                       "at its end, and 'Energy' is one"});
    EXPECT_EQ(picklist_warnings("\tMining ", open),
              std::vector<std::string>{
                  "'\tMining ' is not a value of the Rating__c picklist: it has a blank at both ends"});
    // A picklist that is not restricted takes other values as they are; the pieces of a multi-select are
    // trimmed, so their blanks are nothing to tell.
    EXPECT_TRUE(picklist_warnings("Mining", open).empty());
    EXPECT_TRUE(
        picklist_warnings("Energy ;Retail", picklist("multipicklist", false, {{"Energy", true}})).empty());
}

TEST(PicklistWarningsTest, NothingToCheck) {
    const std::vector<std::pair<std::string, bool>> ab = {{"A", true}, {"B", true}};
    EXPECT_TRUE(picklist_warnings("Z", picklist("picklist", false, ab)).empty());
    EXPECT_TRUE(picklist_warnings("Z", picklist("picklist", true, {})).empty());
    EXPECT_TRUE(picklist_warnings(5, picklist("picklist", true, ab)).empty());
    EXPECT_TRUE(picklist_warnings(nullptr, picklist("picklist", true, ab)).empty());
    EXPECT_TRUE(picklist_warnings("Z", picklist("string", true, ab)).empty());
}

}  // namespace
}  // namespace quorvel
