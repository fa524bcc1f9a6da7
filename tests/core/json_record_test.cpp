// The JSON record layer: number texts, member order of records and generic objects, the indented
// layout, repeated members, and the object/array record reader's refusals.
#include "core/json_record.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

namespace jrec = json_record;
using Json = jrec::Json;

// Whether a number gets a point depends on how it is stored: the integer 12 writes `12`, the
// double 12.0 writes `12.0`. Doubles switch to exponent form between 1e15, still written out with
// `.0`, and 1e16, and at the small end between 0.00001 and 1e-6. The exponent carries no plus sign
// and no padding zeros, so code that compares these texts must match that spelling exactly.
TEST(JsonRecordTest, NumberTextsAreShortestWithPointOnWholeValuesAndExponentsAtTheEdges) {
    struct Case {
        Json number;
        const char* text;
    };
    // clang-format off
    const Case cases[] = {
        {Json(12), "12"},
        {Json(-12), "-12"},
        {Json(std::uint64_t{18446744073709551615u}), "18446744073709551615"},
        {Json(12.0), "12.0"},
        {Json(100.0), "100.0"},
        {Json(0.0), "0.0"},
        {Json(1.5), "1.5"},
        {Json(-0.25), "-0.25"},
        {Json(0.1 + 0.2), "0.30000000000000004"},
        {Json(1e20), "1e20"},
        {Json(1e16), "1e16"},
        {Json(1e15), "1000000000000000.0"},
        {Json(1.25e17), "1.25e17"},
        {Json(0.001), "0.001"},
        {Json(0.0001), "0.0001"},
        {Json(0.00001), "0.00001"},
        {Json(0.000001), "1e-6"},
        {Json(1.5e-7), "1.5e-7"},
        {Json(123456.789), "123456.789"},
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ(jrec::number_text(c.number), c.text) << c.number.dump();
}

// The page's replies escape every character above U+00FF; Latin-1 and ASCII stay as they are, and the
// value read back is the one the plain writer gives.
TEST(JsonRecordTest, PageStringsEscapeCharactersAboveLatin1AndKeepTheirValue) {
    struct Case {
        std::string text;
        const char* page;
    };
    // A character past U+FFFF takes two escapes. For U+1F600, subtracting 0x10000 leaves 0xF600;
    // its upper bits 0x3D give d83d and its low ten bits 0x200 give de00.
    const Case cases[] = {
        {"plain ASCII", R"("plain ASCII")"},
        {"São Paulo, Ørsted, ÿ", "\"São Paulo, Ørsted, ÿ\""},  // U+00E3, U+00D8, U+00FF stay
        {"Łódź", R"("\u0141ód\u017a")"},                       // U+00F3 stays between them
        {"株式会社 東京テック", R"("\u682a\u5f0f\u4f1a\u793e \u6771\u4eac\u30c6\u30c3\u30af")"},
        {"\xEF\xBF\xBF", R"("\uffff")"},
        {"a😀b", R"("a\ud83d\ude00b")"},             // past U+FFFF: a surrogate pair
        {"\xF4\x8F\xBF\xBF", R"("\udbff\udfff")"},  // U+10FFFF
        {"q\"\\\n\x01Ł", R"("q\"\\\n\u0001\u0141")"},
        {"", R"("")"},
    };
    // The 0xC4 bound follows from UTF-8: U+00FF is C3 BF and U+0100 begins with C4, while
    // continuation bytes stay below C0. A byte of C4 or more therefore means a character that
    // should have been escaped.
    for (const auto& c : cases) {
        std::string page;
        jrec::append_page_json_string(page, c.text);
        EXPECT_EQ(page, c.page) << c.text;
        std::string plain;
        jrec::append_json_string(plain, c.text);
        EXPECT_EQ(jrec::GenericJson::parse(page), jrec::GenericJson::parse(plain)) << c.text;
        // Written for the page, the text holds no byte that starts a character above U+00FF.
        for (unsigned char b : page)
            EXPECT_LT(b, 0xC4) << c.text;
    }
    // Plain runs are skipped eight bytes at a time: a character that needs an escape is found at every
    // place of a longer text, and a run of them is escaped whole.
    struct Special {
        std::string text;
        std::string plain;  // as append_json_string writes it
        std::string page;   // as append_page_json_string writes it
    };
    const Special specials[] = {
        {"\"", "\\\"", "\\\""},  {"\\", "\\\\", "\\\\"},
        {"\n", "\\n", "\\n"},    {"\x1f", "\\u001f", "\\u001f"},
        {"é", "é", "é"},         {"Ł", "Ł", "\\u0141"},
        {"東", "東", "\\u6771"}, {"😀", "😀", "\\ud83d\\ude00"},
    };
    // The filler is 19 bytes in total, `at` before the special text and the rest after it. Twenty
    // positions pass through every offset within an eight-byte block at least twice, and the last
    // one puts the special text right before the closing quote.
    for (const Special& special : specials) {
        for (size_t at = 0; at < 20; ++at) {
            // Nine repeats make even a one-byte special longer than one eight-byte block, so
            // escaping has to carry on across a block boundary.
            for (size_t repeat : {1, 9}) {
                // `page` copies `plain` while that holds just the opening quote and the leading
                // filler, the part both writers spell alike.
                std::string text(at, 'a'), plain = "\"" + text, page = plain;
                for (size_t r = 0; r < repeat; ++r) {
                    text += special.text;
                    plain += special.plain;
                    page += special.page;
                }
                text += std::string(19 - at, 'b');
                plain += std::string(19 - at, 'b') + "\"";
                page += std::string(19 - at, 'b') + "\"";
                std::string written;
                jrec::append_json_string(written, text);
                EXPECT_EQ(written, plain) << at;
                // The writers append to their target, so the first result has to be cleared or the
                // second comparison would see both texts.
                written.clear();
                jrec::append_page_json_string(written, text);
                EXPECT_EQ(written, page) << at;
            }
        }
    }
    // Compact JSON text (a list held whole) gets the same escapes inside its strings only.
    const std::string list = R"([1,"Łódź",{"k":"東","é":null},"😀"])";
    std::string page;
    // Keys are strings too, so "東" is escaped as a member name, while brackets, numbers and null
    // pass through unchanged.
    jrec::append_page_json_text(page, list);
    EXPECT_EQ(page, R"([1,"\u0141ód\u017a",{"k":"\u6771","é":null},"\ud83d\ude00"])");
    EXPECT_EQ(jrec::GenericJson::parse(page), jrec::GenericJson::parse(list));
}

// Byte order puts capitals first: "B" is 0x42 and "a" is 0x61, so B, a, b is the expected order.
TEST(JsonRecordTest, RecordsKeepDeclarationOrderWhileGenericObjectsAreByteOrdered) {
    Json record = Json::object();
    record["zeta"] = 1;
    record["alpha"] = nullptr;
    Json generic = Json::object();
    generic["b"] = 2.0;
    generic["B"] = "x";
    generic["a"] = Json::object({{"y", 1}, {"x", 1e20}});
    // Sorting applies to the value handed in and reaches the object nested under "a", whose x now
    // precedes y. The record around it keeps zeta before alpha.
    record["values"] = jrec::sorted_members(generic);
    EXPECT_EQ(jrec::to_compact_text(record),
              R"({"zeta":1,"alpha":null,"values":{"B":"x","a":{"x":1e20,"y":1},"b":2.0}})");
    // A generic value held as nlohmann::json is byte-ordered already, and stays so inside a record.
    Json wrapped = Json::object();
    wrapped["inner"] = jrec::from_generic(jrec::GenericJson::parse(R"({"b":1,"a":[true,"é\n\u0001"]})"));
    EXPECT_EQ(jrec::to_compact_text(wrapped), "{\"inner\":{\"a\":[true,\"é\\n\\u0001\"],\"b\":1}}");
}

// The order of the members is the order they were assigned, and the text ends at the closing brace
// with no line break after it.
TEST(JsonRecordTest, PrettyTextIndentsByTwoAndWritesEmptyContainersInline) {
    Json root = Json::object();
    root["format"] = "f";
    root["list"] = Json::array({Json::object({{"name", "a"}, {"n", nullptr}})});
    root["empty"] = Json::array();
    root["none"] = Json::object();
    EXPECT_EQ(jrec::to_pretty_text(root),
              "{\n"
              "  \"format\": \"f\",\n"
              "  \"list\": [\n"
              "    {\n"
              "      \"name\": \"a\",\n"
              "      \"n\": null\n"
              "    }\n"
              "  ],\n"
              "  \"empty\": [],\n"
              "  \"none\": {}\n"
              "}");
}

// Space around the value is accepted, but a second value or stray text after it is not.
TEST(JsonRecordTest, ParserKeepsRepeatedMembersAndRefusesTrailingText) {
    auto parsed = jrec::parse_json_text(R"( {"a": 1, "b": 2, "a": 3} )");
    ASSERT_TRUE(parsed.ok()) << parsed.error().message;
    ASSERT_EQ(parsed->size(), 3u);
    std::vector<std::string> keys;
    // Walking the members is what shows the repeat, since a lookup by name yields a single value.
    for (auto it = parsed->begin(); it != parsed->end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"a", "b", "a"}));
    // The generic form keeps the last of a repeated name.
    EXPECT_EQ(jrec::to_generic(*parsed)["a"], 3);

    for (const char* bad : {"{} x", "{", "", "[1,]", "{\"a\":1}{}"}) {
        auto refused = jrec::parse_json_text(bad);
        ASSERT_FALSE(refused.ok()) << bad;
        EXPECT_EQ(refused.error().code, "VALIDATION_ERROR");
        EXPECT_NE(refused.error().message.find("line 1"), std::string::npos) << refused.error().message;
    }
}

struct Sample {
    std::string name;
    std::optional<std::string> note;
    std::uint64_t count = 0;
    std::vector<std::string> tags;
};

// Each table entry writes straight into `s`, and the order of entries is also the order of
// positions in the array form. The result is nullopt on success and otherwise the refusal text. An
// Optional member may be missing from an object but still needs its place in an array; a Defaulted
// one may be left off the end of an array too.
std::optional<std::string> read_sample(const Json& value, Sample& s) {
    return jrec::read_record(value, "Sample",
                             {{"name", jrec::text(s.name)},
                              {"note", jrec::optional_text(s.note), jrec::Absence::Optional},
                              {"count", jrec::unsigned64(s.count)},
                              {"tags", jrec::text_list(s.tags), jrec::Absence::Defaulted}});
}

TEST(JsonRecordTest, RecordReaderAcceptsBothFormsAndRefusesWithTheReadersTexts) {
    // Unknown members are ignored, even repeated ones, while a repeated known member is refused.
    // With several members missing, the first in table order is named: `{"note": "x"}` lacks both
    // name and count and reports name. `["n"]` stops at note and reports length 1, and `["n",
    // null]` stops at count and reports length 2.
    struct Case {
        const char* input;
        const char* refusal;  // nullptr: reads
    };
    // clang-format off
    const Case cases[] = {
        {R"({"count": 3, "other": {"x": 1}, "name": "n"})", nullptr},
        {R"({"name": "n", "note": null, "count": 0, "tags": []})", nullptr},
        {R"(["n", null, 2])", nullptr},
        {R"(["n", "x", 2, ["t"]])", nullptr},
        {R"({"name": "n"})", "missing field `count`"},
        {R"({"note": "x"})", "missing field `name`"},
        {R"({"name": "n", "count": 1, "name": "m"})", "duplicate field `name`"},
        {R"({"name": "n", "count": 1, "other": 1, "other": 2})", nullptr},
        {R"(["n", null])", "invalid length 2, expected struct Sample with 4 elements"},
        {R"(["n"])", "invalid length 1, expected struct Sample with 4 elements"},
        {R"(["n", null, 2, [], 5])", "invalid length 5, expected fewer elements in array"},
        {R"({"name": 5, "count": 1})", "invalid type: integer `5`, expected a string"},
        {R"({"name": "n", "count": -1})", "invalid value: integer `-1`, expected u64"},
        {R"({"name": "n", "count": 1.5})", "invalid type: floating point `1.5`, expected u64"},
        {R"({"name": "n", "count": 1, "tags": "t"})", "invalid type: string \"t\", expected a sequence"},
        {R"("text")", "invalid type: string \"text\", expected struct Sample"},
        {R"(null)", "invalid type: null, expected struct Sample"},
    };
    // clang-format on
    for (const auto& c : cases) {
        auto parsed = jrec::parse_json_text(c.input);
        ASSERT_TRUE(parsed.ok()) << c.input;
        // A fresh target for each case keeps a name read earlier from satisfying the check below.
        Sample s;
        auto refusal = read_sample(*parsed, s);
        if (c.refusal) {
            ASSERT_TRUE(refusal.has_value()) << c.input;
            EXPECT_EQ(*refusal, c.refusal) << c.input;
        } else {
            EXPECT_FALSE(refusal.has_value()) << c.input << ": " << refusal.value_or("");
            EXPECT_EQ(s.name, "n");
        }
    }
}

// The defaulted comparison lets whole folders, with their lists of entries, be compared in one
// expectation.
struct Entry {
    std::string key;
    std::optional<std::int64_t> size;
    bool operator==(const Entry&) const = default;
};

// The initial values are part of the reading rules: a Defaulted member missing from the input ends
// up with the value given here, so version becomes 7.
struct Folder {
    std::string name;
    std::vector<Entry> entries;
    nlohmann::json extra = nlohmann::json::object();
    std::uint64_t version = 7;
    bool operator==(const Folder&) const = default;
};

// The shape is built once, on first call, and returned by reference. It is a function because the
// list codec in `folder_shape` takes it as a template argument.
const jrec::Shape<Entry>& entry_shape() {
    static const jrec::Shape<Entry> shape{
        "Entry",
        {jrec::member("key", &Entry::key), jrec::member("size", &Entry::size, jrec::Absence::Optional)}};
    return shape;
}

// Entry order fixes both the written member order and the array positions. Version comes last so
// that an array can leave it off.
const jrec::Shape<Folder>& folder_shape() {
    using Entries = jrec::ListCodec<jrec::RecordCodec<Entry, entry_shape>>;
    static const jrec::Shape<Folder> shape{
        "Folder",
        {jrec::member("name", &Folder::name), jrec::member<Entries>("entries", &Folder::entries),
         jrec::member<jrec::ObjectCodec>("extra", &Folder::extra),
         jrec::member("version", &Folder::version, jrec::Absence::Defaulted)}};
    return shape;
}

TEST(JsonRecordTest, OneTableWritesARecordInItsOrderAndReadsBackWhatItWrote) {
    // `extra` is given as z, y but is an nlohmann::json object, which sorts its names, so y is
    // written first.
    Folder folder{"f", {{"a", 3}, {"b", std::nullopt}}, nlohmann::json{{"z", 1}, {"y", "t"}}, 9};
    Json written = jrec::write_record(folder, folder_shape());
    EXPECT_EQ(jrec::to_compact_text(written),
              R"({"name":"f","entries":[{"key":"a","size":3},{"key":"b","size":null}],)"
              R"("extra":{"y":"t","z":1},"version":9})");
    Folder read;
    ASSERT_EQ(jrec::read_record(written, folder_shape(), read), std::nullopt);
    EXPECT_EQ(read, folder);

    // A member left off keeps a new record's value; the array form reads by position.
    auto short_form = jrec::parse_json_text(R"(["g", [["k"]], {}])");
    ASSERT_TRUE(short_form.ok());
    ASSERT_EQ(jrec::read_record(*short_form, folder_shape(), read),
              "invalid length 1, expected struct Entry "
              "with 2 elements");
    EXPECT_EQ(read, folder) << "a record that does not read leaves the target as it was";
    short_form = jrec::parse_json_text(R"(["g", [{"key": "k"}], {}])");
    // `read` still holds version 9 from the round trip. Getting 7 afterwards shows that values
    // left off come from a new Folder and not from the old target.
    ASSERT_EQ(jrec::read_record(*short_form, folder_shape(), read), std::nullopt);
    EXPECT_EQ(read, (Folder{"g", {{"k", std::nullopt}}, nlohmann::json::object(), 7}));

    // Nested refusals read as they do for a hand-built reader.
    auto nested = jrec::parse_json_text(R"({"name": "n", "entries": [{"key": 1}], "extra": []})");
    ASSERT_TRUE(nested.ok());
    // The refusal carries no path: a wrong key inside an entry reads just like a wrong top-level
    // string.
    EXPECT_EQ(jrec::read_record(*nested, folder_shape(), read),
              "invalid type: integer `1`, expected a string");
}

TEST(JsonRecordTest, OneMemberRecordSaysElementInTheSingular) {
    std::string name;
    // An empty array fails at the first required position, and the noun follows the table's size:
    // one entry gives "element", where Sample's four give "elements".
    auto refusal = jrec::read_record(Json::array(), "Single", {{"name", jrec::text(name)}});
    ASSERT_TRUE(refusal);
    EXPECT_EQ(*refusal, "invalid length 0, expected struct Single with 1 element");
}

}  // namespace
}  // namespace quorvel
