// Query records as trees: built from simdjson's DOM, they must be the trees nlohmann's own parser makes
// of the same text, member for member and kind for kind.
#include "salesforce/record_tree.h"
#include "salesforce/records_json.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvel {
namespace {

// The value's text with each scalar's kind after it, so that 1 and 1u or 1.0 and 1 never pass as one.
std::string kinds(const RecordJson& value) {
    using Kind = RecordJson::value_t;
    switch (value.type()) {
        case Kind::object: {
            std::string out = "{";
            for (auto it = value.begin(); it != value.end(); ++it)
                out += RecordJson(it.key()).dump() + ":" + kinds(it.value()) + ",";
            return out + "}";
        }
        case Kind::array: {
            std::string out = "[";
            for (const auto& item : value)
                out += kinds(item) + ",";
            return out + "]";
        }
        case Kind::number_unsigned:
            return value.dump() + "u";
        case Kind::number_integer:
            return value.dump() + "i";
        case Kind::number_float:
            return value.dump() + "f";
        default:
            return value.dump();
    }
}

RecordJson from_dom(const std::string& text) {
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    EXPECT_EQ(parser.parse(text).get(root), simdjson::SUCCESS) << text;
    return to_record_json(root);
}

TEST(RecordTreeTest, TreesFromTheDomAreTheGenericParsersTrees) {
    const char* texts[] = {
        // Salesforce's order (attributes first, then the fields as selected) becomes byte order.
        R"({"attributes":{"type":"Account","url":"/a/1"},"Name":"Acme","Id":"001","Owner":{"attributes":{"type":"User"},"Name":"Ann"},"AnnualRevenue":1.5e6})",
        R"({"b":1,"a":2,"B":3,"":4,"ab":5,"a\u0000":6})",
        // A repeated member keeps its last value, whatever kind either has.
        R"({"a":1,"b":2,"a":3})",
        R"({"o":{"x":1},"o":"text","p":[1],"p":{"y":[2]}})",
        R"({"list":[[],{},[1,[2,{"z":null}]]],"empty":{},"none":null,"yes":true,"no":false})",
        R"([0,-1,7,18446744073709551615,-9223372036854775808,9223372036854775808,1.5,1e2,2.5e-324,-0.0,1.7976931348623157e308])",
        R"(["\u00e9\ud83d\ude00\n\"\\/","\u0000x","Łódź 東京",""])",
        R"("a lone text")",
        "12",
        "null",
    };
    for (const char* text : texts) {
        const RecordJson expected = RecordJson::parse(text);
        const RecordJson tree = from_dom(text);
        EXPECT_EQ(tree, expected) << text;
        EXPECT_EQ(kinds(tree), kinds(expected)) << text;
    }
}

// parse_soql_response reads the page with simdjson and hands the rest to nlohmann: either way the page
// reads as nlohmann reads it.
TEST(RecordTreeTest, QueryPagesReadAsTheGenericParserReadsThem) {
    struct Case {
        const char* what;
        std::string body;
    };
    const Case cases[] = {
        {"members in Salesforce's order",
         R"({"totalSize":3,"done":false,"nextRecordsUrl":"/services/data/v62.0/query/01g-2000",)"
         R"("records":[{"attributes":{"type":"Account"},"Id":"1","Name":"a"},{"Name":"b","Id":"2"}]})"},
        {"the last of repeated members",
         R"({"totalSize":1,"done":true,"records":[{"Id":"x"}],"totalSize":2,"records":[{"Id":"y"},{"Id":"z"}]})"},
        {"integers beyond 64 bits, which only nlohmann reads",
         R"({"totalSize":1,"done":true,"records":[{"Big":18446744073709551616,"Small":-9223372036854775809}]})"},
        {"a byte-order mark",
         "\xEF\xBB\xBF"
         R"({"totalSize":1,"done":true,"records":[{"Id":"1"}]})"},
        {"a null locator", R"({"totalSize":0,"done":true,"nextRecordsUrl":null,"records":[]})"},
    };
    for (const auto& c : cases) {
        auto page = parse_soql_response(c.body);
        ASSERT_TRUE(page.ok()) << c.what << ": " << page.error().message;
        const RecordJson expected = RecordJson::parse(c.body);
        EXPECT_EQ(page->total_size, expected["totalSize"].get<uint64_t>()) << c.what;
        EXPECT_EQ(page->done, expected["done"].get<bool>()) << c.what;
        const RecordJson next = expected.value("nextRecordsUrl", RecordJson());
        EXPECT_EQ(page->next_records_url.has_value(), next.is_string()) << c.what;
        EXPECT_EQ(kinds(RecordJson(page->records)), kinds(expected["records"])) << c.what;
    }
}

}  // namespace
}  // namespace quorvel
