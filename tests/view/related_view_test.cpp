// Related-object views: the records' JSON forms, and the expansion's batches, select lists, passes,
// caps and refusals, with a scripted query runner (and once over the loopback fake org).
#include "view/related_view.h"

#include "salesforce/fixture.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>

namespace quorvel {
namespace {

namespace jrec = json_record;

// Answers child queries from a table of child records keyed by object name; records whose parent
// field holds one of the queried ids come back. The anchor query answers `anchor`.
struct ScriptedOrg {
    std::vector<RecordJson> anchor;
    std::map<std::string, std::vector<RecordJson>> children;
    std::vector<std::string> queries;
    std::optional<AppError> fail_on_child;

    SoqlRunner runner() {
        return [this](const std::string& soql) -> Result<SoqlResult> {
            queries.push_back(soql);
            if (queries.size() == 1) return SoqlResult{anchor, anchor.size()};
            if (fail_on_child) return *fail_on_child;
            static const std::regex shape(R"(^SELECT .* FROM (\w+) WHERE (\w+) IN \((.*)\)( AND \(.*\))?$)");
            std::smatch m;
            EXPECT_TRUE(std::regex_match(soql, m, shape)) << soql;
            std::vector<std::string> ids;
            static const std::regex literal(R"('((?:[^'\\]|\\.)*)')");
            std::string list = m[3];
            for (std::sregex_iterator it(list.begin(), list.end(), literal), end; it != end; ++it)
                ids.push_back((*it)[1]);
            SoqlResult out;
            for (const auto& record : children[m[1]]) {
                auto parent = record.find(m[2].str());
                if (parent != record.end() && std::find(ids.begin(), ids.end(), *parent) != ids.end())
                    out.records.push_back(record);
            }
            out.total_size = out.records.size();
            return out;
        };
    }
};

std::vector<RecordJson> accounts(size_t n) {
    std::vector<RecordJson> out;
    for (size_t i = 0; i < n; ++i)
        out.push_back(
            {{"attributes", {{"type", "Account"}}}, {"Id", "A" + std::to_string(i)}, {"Name", "n"}});
    return out;
}

RelatedSpec spec(std::string object, std::string parent_field,
                 std::optional<std::string> parent = std::nullopt,
                 std::vector<std::string> fields = {"Name"}) {
    return RelatedSpec{std::move(object), std::move(parent_field), std::move(parent), std::move(fields),
                       std::nullopt};
}

size_t id_count(const std::string& soql) {
    auto in = soql.find(" IN (");
    return static_cast<size_t>(std::count(soql.begin() + static_cast<std::ptrdiff_t>(in), soql.end(), ',')) +
           1;
}

TEST(RelatedViewReaderTest, ObjectAndArrayFormsWithTheReadersRefusals) {
    struct Case {
        const char* input;
        const char* refusal;
    };
    // clang-format off
    const Case cases[] = {
        {R"({"related": [{"fields": [], "parent_field": "AccountId", "object_name": "Contact", "x": 1}],
             "anchor_soql": "SELECT Id FROM Account", "anchor_object": "Account"})", nullptr},
        {R"(["Account", "SELECT Id FROM Account", [["Contact", "AccountId", null, [], null]]])", nullptr},
        {R"({"anchor_object": "Account", "anchor_soql": "q"})", "missing field `related`"},
        {R"({"anchor_object": "Account", "anchor_soql": "q", "related": [], "anchor_soql": "r"})", "duplicate field `anchor_soql`"},
        {R"(["Account", "q"])", "invalid length 2, expected struct ViewDefinition with 3 elements"},
        {R"(["Account", "q", [["Contact", "AccountId", null, []]]])", "invalid length 4, expected struct RelatedSpec with 5 elements"},
        {R"(["Account", "q", [{"object_name": "Contact", "parent_field": "AccountId"}]])", "missing field `fields`"},
        {R"(["Account", "q", [], 4])", "invalid length 4, expected fewer elements in array"},
        {R"(7)", "invalid type: integer `7`, expected struct ViewDefinition"},
    };
    // clang-format on
    for (const auto& c : cases) {
        auto parsed = jrec::parse_json_text(c.input);
        ASSERT_TRUE(parsed.ok()) << c.input;
        ViewDefinition view;
        auto refusal = read_view_definition(*parsed, view);
        if (c.refusal) {
            EXPECT_EQ(refusal.value_or("(read)"), c.refusal) << c.input;
        } else {
            ASSERT_FALSE(refusal.has_value()) << *refusal;
            EXPECT_EQ(view, (ViewDefinition{
                                "Account",
                                "SELECT Id FROM Account",
                                {RelatedSpec{"Contact", "AccountId", std::nullopt, {}, std::nullopt}}}));
        }
    }
    ViewDefinition view{"Account", "q", {spec("Contact", "AccountId")}};
    EXPECT_EQ(jrec::to_compact_text(view_definition_to_json(view)),
              R"({"anchor_object":"Account","anchor_soql":"q","related":[{"object_name":"Contact",)"
              R"("parent_field":"AccountId","parent":null,"fields":["Name"],"filter":null}]})");
    auto back = parse_view_definition(jrec::to_compact_text(view_definition_to_json(view)));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, view);
}

TEST(ExpandViewTest, ChildQueriesGoInBatchesOf200IdsInFirstSeenOrder) {
    ScriptedOrg org;
    org.anchor = accounts(450);
    org.anchor.push_back(org.anchor[3]);  // a repeated Id is queried once
    org.children["Contact"] = {{{"Id", "C1"}, {"AccountId", "A449"}}, {{"Id", "C2"}, {"AccountId", "A0"}}};
    ViewDefinition view{"Account", "SELECT Id, Name FROM Account", {spec("Contact", "AccountId")}};

    auto sheets = expand_view(org.runner(), view, 2000, 500000);
    ASSERT_TRUE(sheets.ok()) << sheets.error().message;
    ASSERT_EQ(org.queries.size(), 4u);
    EXPECT_EQ(org.queries[0], "SELECT Id, Name FROM Account");
    EXPECT_EQ(id_count(org.queries[1]), 200u);
    EXPECT_EQ(id_count(org.queries[2]), 200u);
    EXPECT_EQ(id_count(org.queries[3]), 50u);
    EXPECT_EQ(
        org.queries[1].rfind("SELECT AccountId, Id, Name FROM Contact WHERE AccountId IN ('A0','A1',", 0),
        0u);
    EXPECT_NE(org.queries[2].find("IN ('A200',"), std::string::npos);
    EXPECT_NE(org.queries[3].find(",'A449')"), std::string::npos);

    ASSERT_EQ(sheets->size(), 2u);
    const ExpandedSheet& anchor = (*sheets)[0];
    EXPECT_EQ(anchor.object_name, "Account");
    EXPECT_EQ(anchor.columns, (std::vector<std::string>{"Id", "Name"}));
    EXPECT_EQ(anchor.records.size(), 451u);
    EXPECT_TRUE(anchor.records[0].contains("attributes"));
    EXPECT_FALSE(anchor.parent_field.has_value());
    const ExpandedSheet& contacts = (*sheets)[1];
    EXPECT_EQ(contacts.parent_field, "AccountId");
    EXPECT_EQ(contacts.parent_object, "Account");
    // Batch order: A0's contact comes from the first batch, A449's from the last.
    ASSERT_EQ(contacts.records.size(), 2u);
    EXPECT_EQ(contacts.records[0]["Id"], "C2");
    EXPECT_EQ(contacts.records[1]["Id"], "C1");
    EXPECT_EQ(contacts.columns, (std::vector<std::string>{"AccountId", "Id"}));
}

TEST(ExpandViewTest, IdsAreEscapedAndFiltersTrimmed) {
    ScriptedOrg org;
    org.anchor = {{{"Id", R"(a'b\c)"}}};
    ViewDefinition view{"Account", "q", {spec("Contact", "AccountId", std::nullopt, {"id", "Name"})}};
    view.related[0].filter = "  Email != null \n";
    RelatedSpec blank = spec("Case", "AccountId", std::nullopt, {"accountid"});
    blank.filter = " \t ";
    view.related.push_back(blank);

    auto sheets = expand_view(org.runner(), view, 10, 10);
    ASSERT_TRUE(sheets.ok()) << sheets.error().message;
    ASSERT_EQ(org.queries.size(), 3u);
    EXPECT_EQ(
        org.queries[1],
        R"(SELECT AccountId, id, Name FROM Contact WHERE AccountId IN ('a\'b\\c') AND (Email != null))");
    EXPECT_EQ(org.queries[2], R"(SELECT Id, accountid FROM Case WHERE AccountId IN ('a\'b\\c'))");
    // Sheets without records list their select list as columns.
    EXPECT_EQ((*sheets)[2].columns, (std::vector<std::string>{"Id", "accountid"}));
}

TEST(ExpandViewTest, SpecsWaitForTheirParentAndEmptyParentsMakeNoQueries) {
    ScriptedOrg org;
    org.anchor = accounts(2);
    org.children["Opportunity"] = {{{"Id", "O1"}, {"AccountId", "A1"}}};
    org.children["Task"] = {{{"Id", "T1"}, {"WhatId", "O1"}}};
    ViewDefinition view{"Account",
                        "q",
                        {spec("Task", "WhatId", "Opportunity"), spec("Opportunity", "AccountId"),
                         spec("Note", "ParentId", "Contact"), spec("Contact", "AccountId")}};

    auto sheets = expand_view(org.runner(), view, 10, 100);
    ASSERT_TRUE(sheets.ok()) << sheets.error().message;
    std::vector<std::string> order;
    for (const auto& s : *sheets)
        order.push_back(s.object_name);
    EXPECT_EQ(order, (std::vector<std::string>{"Account", "Opportunity", "Contact", "Task", "Note"}));
    EXPECT_EQ((*sheets)[3].records.size(), 1u);
    EXPECT_EQ((*sheets)[3].parent_object, "Opportunity");
    // Contact found nothing, so Note hangs under an empty sheet: no query, no records.
    EXPECT_TRUE((*sheets)[4].records.empty());
    EXPECT_EQ((*sheets)[4].columns, (std::vector<std::string>{"ParentId", "Id", "Name"}));
    EXPECT_EQ(org.queries.size(), 4u);  // anchor, Opportunity, Contact, Task
}

TEST(ExpandViewTest, LatestSheetOfAnObjectSuppliesItsIds) {
    ScriptedOrg org;
    org.anchor = accounts(1);
    org.children["Contact"] = {{{"Id", "C1"}, {"AccountId", "A0"}, {"ReportsToId", "C9"}}};
    ViewDefinition view{"Account",
                        "q",
                        {spec("Contact", "AccountId"), spec("Contact", "ReportsToId", "Contact"),
                         spec("Case", "ContactId", "Contact")}};
    auto sheets = expand_view(org.runner(), view, 10, 100);
    ASSERT_TRUE(sheets.ok()) << sheets.error().message;
    // The second Contact sheet found nothing, so Case hangs under an empty id list.
    EXPECT_EQ(org.queries.size(), 3u);
    EXPECT_TRUE((*sheets)[3].records.empty());
}

TEST(ExpandViewTest, CapsAllowExactlyTheLimit) {
    ScriptedOrg org;
    org.anchor = accounts(3);
    org.children["Contact"] = {{{"Id", "C1"}, {"AccountId", "A0"}}, {{"Id", "C2"}, {"AccountId", "A1"}}};
    ViewDefinition view{"Account", "q", {spec("Contact", "AccountId")}};

    EXPECT_TRUE(expand_view(org.runner(), view, 3, 5).ok());
    org.queries.clear();
    auto anchors = expand_view(org.runner(), view, 2, 5);
    ASSERT_FALSE(anchors.ok());
    EXPECT_EQ(anchors.error(),
              make_app_error("VALIDATION_ERROR",
                             "The anchor query returned 3 records; the limit is 2. Narrow the filters."));
    org.queries.clear();
    auto rows = expand_view(org.runner(), view, 3, 4);
    ASSERT_FALSE(rows.ok());
    EXPECT_EQ(
        rows.error(),
        make_app_error(
            "VALIDATION_ERROR",
            "This view fans out to more than 4 rows. Narrow the anchor query or drop a related object."));
}

TEST(ExpandViewTest, RefusalsOfTheAnchorAndOfUnplaceableSpecs) {
    ScriptedOrg empty;
    ViewDefinition view{"Account", "q", {}};
    auto none = expand_view(empty.runner(), view, 10, 10);
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().message, "The anchor query returned no records - nothing to build from.");

    ScriptedOrg no_id;
    no_id.anchor = {{{"Name", "x"}}, {{"Id", 5}}};
    auto unlinked = expand_view(no_id.runner(), view, 10, 10);
    ASSERT_FALSE(unlinked.ok());
    EXPECT_EQ(unlinked.error().message,
              "The anchor query must select Id - without it, related records can't be linked.");

    ScriptedOrg cycle;
    cycle.anchor = accounts(1);
    ViewDefinition loop{
        "Account", "q", {spec("Contact", "AccountId"), spec("B", "AId", "A"), spec("A", "BId", "B")}};
    auto cyclic = expand_view(cycle.runner(), loop, 10, 10);
    ASSERT_FALSE(cyclic.ok());
    EXPECT_EQ(cyclic.error(),
              make_app_error("VALIDATION_ERROR", "'B' hangs off an object that isn't in this view."));

    ScriptedOrg failing;
    failing.anchor = accounts(1);
    failing.fail_on_child = make_app_error("SESSION_EXPIRED", "gone");
    auto failed =
        expand_view(failing.runner(), ViewDefinition{"Account", "q", {spec("Contact", "AccountId")}}, 10, 10);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), make_app_error("SESSION_EXPIRED", "gone"));
}

TEST(ExpandViewTest, NamesThatAreNotApiNamesAreRefusedBeforeAnyQuery) {
    const RelatedSpec bad[] = {
        spec("Contact WHERE Id != null", "AccountId"),
        spec("Contact", "AccountId) OR (Id"),
        spec("Contact", "AccountId", std::nullopt, {"Name FROM User --"}),
    };
    for (const auto& s : bad) {
        ScriptedOrg org;
        org.anchor = accounts(1);
        auto refused = expand_view(org.runner(), ViewDefinition{"Account", "q", {s}}, 10, 10);
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error().code, "VALIDATION_ERROR");
        EXPECT_TRUE(org.queries.empty());
    }
    ScriptedOrg org;
    org.anchor = accounts(1);
    EXPECT_TRUE(
        expand_view(org.runner(),
                    ViewDefinition{"Account", "q", {spec("Contact", "AccountId", {}, {"Owner.Name"})}}, 10,
                    10)
            .ok());
}

class ExpandViewOrgTest : public testing::SalesforceTest {};

TEST_F(ExpandViewOrgTest, ExpandsOverTheRestClient) {
    connect();
    org_.on("GET", "/services/data/v62.0/query", [](const testing::RecordedRequest& request) {
        const std::string& q = request.params.at("q");
        nlohmann::json records = nlohmann::json::array();
        if (q.find("FROM Account") != std::string::npos) {
            records.push_back({{"attributes", {{"type", "Account"}}}, {"Id", "001A"}});
        } else {
            records.push_back({{"attributes", {{"type", "Contact"}}}, {"Id", "003A"}, {"AccountId", "001A"}});
        }
        nlohmann::json body = {{"totalSize", records.size()}, {"done", true}, {"records", records}};
        return testing::FakeReply{200, body.dump()};
    });
    auto sheets = expand_view(
        env_, db_, id_, ViewDefinition{"Account", "SELECT Id FROM Account", {spec("Contact", "AccountId")}},
        kPoolMaxAnchors, kPoolMaxRows);
    ASSERT_TRUE(sheets.ok()) << sheets.error().message;
    ASSERT_EQ(sheets->size(), 2u);
    EXPECT_EQ((*sheets)[1].records.size(), 1u);
    auto requests = org_.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].params.at("q"),
              "SELECT AccountId, Id, Name FROM Contact WHERE AccountId IN ('001A')");
    EXPECT_EQ(jrec::to_compact_text(expanded_sheet_to_json((*sheets)[1])),
              R"({"object_name":"Contact","columns":["AccountId","Id"],)"
              R"("records":[{"AccountId":"001A","Id":"003A","attributes":{"type":"Contact"}}],)"
              R"("parent_field":"AccountId","parent_object":"Account"})");
}

// Pages of `per_page` records of `object` (Ids "<object><n>", each a child of "001A"), "totalSize"
// `total`, under the locators "<prefix>-<i>".
testing::FakeReply view_page(const std::string& object, const std::string& prefix, std::size_t index,
                             std::size_t pages, std::size_t per_page, std::uint64_t total) {
    nlohmann::json records = nlohmann::json::array();
    for (std::size_t r = 0; r < per_page; ++r)
        records.push_back({{"attributes", {{"type", object}}},
                           {"Id", object + std::to_string(index * per_page + r)},
                           {"AccountId", "001A"}});
    nlohmann::json body = {{"totalSize", total}, {"done", index + 1 == pages}, {"records", records}};
    if (index + 1 < pages)
        body["nextRecordsUrl"] = testing::kQueryPath + "/" + prefix + "-" + std::to_string(index + 1);
    return testing::FakeReply{200, body.dump()};
}

TEST_F(ExpandViewOrgTest, TooManyAnchorsOrChildrenAreRefusedWithoutDownloadingThem) {
    connect();
    struct Case {
        const char* name;
        std::size_t anchors;         // served on the anchor query's first page
        std::uint64_t anchor_total;  // its "totalSize"
        std::uint64_t child_total;   // each child query's "totalSize" (it serves 50 records a page)
        std::uint64_t max_anchors, max_rows;
        std::string refusal;
        std::size_t most_requests;  // of the 40 pages each query could serve
    };
    auto fan_out = [](std::uint64_t rows) {
        return "This view fans out to more than " + std::to_string(rows) +
               " rows. Narrow the anchor query or drop a related object.";
    };
    const std::vector<Case> cases = {
        {"anchor total", 3, 300'000, 100, 5, 120, anchor_limit_error(300'000, 5).message, 1},
        {"child total", 3, 3, 1'000'000, 5, 120, fan_out(120), 2},
        // A total that says too little: the children are counted as they arrive and stop at the cap.
        {"children counted", 3, 3, 10, 5, 120, fan_out(120), 1 + 4},
        // Two batches of 200 and 50 parents: both totals are read before either batch is downloaded.
        {"batches counted first", 250, 250, 100, 300, 400, fan_out(400), 1 + 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        constexpr std::size_t kPages = 40;
        const std::uint64_t anchor_total = c.anchor_total, child_total = c.child_total;
        const std::size_t anchors = c.anchors;
        org_.on("GET", testing::kQueryPath, [=](const testing::RecordedRequest& request) {
            if (request.params.at("q").find("FROM Account") != std::string::npos)
                return anchor_total > anchors
                           ? view_page("Account", "anchor", 0, kPages, anchors, anchor_total)
                           : view_page("Account", "anchor", 0, 1, anchors, anchors);
            return view_page("Contact", "child", 0, kPages, 50, child_total);
        });
        for (std::size_t i = 1; i < kPages; ++i) {
            org_.on("GET", testing::kQueryPath + "/anchor-" + std::to_string(i),
                    [=](const testing::RecordedRequest&) {
                        return view_page("Account", "anchor", i, kPages, anchors, anchor_total);
                    });
            org_.on("GET", testing::kQueryPath + "/child-" + std::to_string(i),
                    [=](const testing::RecordedRequest&) {
                        return view_page("Contact", "child", i, kPages, 50, child_total);
                    });
        }
        const std::size_t before = org_.requests().size();
        auto sheets =
            expand_view(env_, db_, id_,
                        ViewDefinition{"Account", "SELECT Id FROM Account", {spec("Contact", "AccountId")}},
                        c.max_anchors, c.max_rows);
        ASSERT_FALSE(sheets.ok());
        EXPECT_EQ(sheets.error().message, c.refusal);
        std::size_t queries = 0;
        for (std::size_t i = before; i < org_.requests().size(); ++i)
            queries += org_.requests()[i].path.rfind(testing::kQueryPath, 0) == 0;
        EXPECT_LE(queries, c.most_requests);
    }
}

}  // namespace
}  // namespace quorvel
