// The main road over POST /ipc with every command: numbers keep their text from the org's page to the
// reply and from the page's rows to the exported file, and many calls in flight at once are each
// answered with their own reply.
#include "support/fake_salesforce.h"
#include "support/ipc_app.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <sstream>

namespace quorvel {
namespace {

using testing::IpcApp;

std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class IpcRoadTest : public ::testing::Test {
  protected:
    testing::TempDir dir_;
    testing::FakeSalesforceOrg org_;
    IpcApp app_{dir_.path()};
};

// One record of every value kind, numbers written the ways an org or a page may write them.
constexpr const char* kNumbersPage =
    R"({"totalSize":1,"done":true,"records":[{"attributes":{"type":"Account"},
  "Id":"001A","Int":42,"Neg":-7,"Max":18446744073709551615,"Huge":100000000000000000000,"Half":1.50,
  "Whole":12.0,"Tenth":0.1,"Large":1e20,"Small":1.5e-7,"Pi":3.141592653589793,"Exp":2E3,
  "Text":"q\"b\\s\/\u0001\tx\u00e9","Flag":true,"None":null,"List":[1,2.50,{"b":1,"a":2}],
  "Owner":{"attributes":{"type":"User"},"Name":"Ann","Score":3.0}}]})";

TEST_F(IpcRoadTest, QueryRepliesKeepTheNumberTextTheyHaveToday) {
    app_.connect(org_, "org");
    org_.set_query_pages({kNumbersPage});
    auto reply = app_.post("execute_query", R"({"connectionId":"org","soql":"SELECT Id FROM Account"})");
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(
        reply.body,
        R"({"total_size":1,"fetched_count":1,"records":[{"Exp":2000.0,"Flag":true,"Half":1.5,)"
        R"("Huge":1e+20,"Id":"001A","Int":42,"Large":1e+20,"List":[1,2.5,{"a":2,"b":1}],)"
        R"("Max":18446744073709551615,"Neg":-7,"None":null,"Owner.Name":"Ann","Owner.Score":3.0,)"
        R"("Pi":3.141592653589793,"Small":1.5e-07,"Tenth":0.1,"Text":"q\"b\\s/\u0001\txé","Whole":12.0}],)"
        R"("columns":["Exp","Flag","Half","Huge","Id","Int","Large","List","Max","Neg","None",)"
        R"("Owner.Name","Owner.Score","Pi","Small","Tenth","Text","Whole"]})");

    auto chosen = app_.post(
        "execute_query", R"({"connectionId":"org","soql":"SELECT Id FROM Account","columns":["Zed","Id"]})");
    ASSERT_EQ(chosen.status, 200) << chosen.body;
    EXPECT_NE(chosen.body.find(R"("Whole":12.0,"Zed":null}],"columns":["Zed","Id"]})"), std::string::npos)
        << chosen.body;
}

TEST_F(IpcRoadTest, ExportsKeepTheNumberTextTheyHaveToday) {
    app_.connect(org_, "org");
    const auto csv = dir_.path() / "numbers.csv";
    std::string body =
        R"({"connectionId":"org","connectionName":"Org","objectName":null,"queryId":null,)"
        R"("soql":"SELECT Id FROM Account","columns":["Id","Int","Half","Whole","Large","Small",)"
        R"("Max","Huge","Flag","Owner","List"],"filePath":)" +
        nlohmann::json(csv.string()).dump() +
        R"(,"format":"csv","actionColumns":null,"records":[{"Id":"001A","Int":-42,"Half":1.50,)"
        R"("Whole":12.0,"Large":1e20,"Small":1.5e-7,"Max":18446744073709551615,)"
        R"("Huge":100000000000000000000,"Flag":false,"Owner":{"Name":"Ann"},"List":[1,2.50]}]})";
    auto reply = app_.post("export_query_results", body);
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(file_text(csv),
              "Id,Int,Half,Whole,Large,Small,Max,Huge,Flag,Owner,List\n"
              "001A,-42,1.5,12.0,1e20,1.5e-7,18446744073709551615,1e20,false,Ann,\"[1,2.5]\"\n");
}

TEST_F(IpcRoadTest, ARepeatedMemberInAnArgumentIsRefusedByName) {
    app_.connect(org_, "org");
    struct Case {
        const char* body;
        const char* message;
    };
    // clang-format off
    const Case cases[] = {
        {R"({"name":"a","connectionId":"org","soqlText":"x","name":"b"})", "invalid args `name` for command `save_query`: duplicate field `name`"},
        {R"({"name":"a","connectionId":"org","soqlText":"x","objectName":null,"extra":{"k":1,"k":2}})", "invalid args `extra` for command `save_query`: duplicate field `k`"},
        {R"({"name":"a","connectionId":"org","soqlText":"x","extra":[{"a":1},[{"b":1,"c":[],"b":2}]]})", "invalid args `extra` for command `save_query`: duplicate field `b`"},
        {R"({"name":"a","connectionId":"org","soqlText":"x","extra":{"m0":0,"m1":1,"m2":2,"m3":3,"m4":4,"m5":5,"m6":6,"m7":7,"m8":8,"m9":9,"m10":0,"m11":1,"m12":2,"m13":3,"m14":4,"m15":5,"m16":6,"m17":7,"m18":8,"m19":9,"m20":0,"m21":1,"m22":2,"m23":3,"m24":4,"m25":5,"m3":3}})", "invalid args `extra` for command `save_query`: duplicate field `m3`"},
    };
    // clang-format on
    for (const Case& c : cases) {
        auto reply = app_.post("save_query", c.body);
        EXPECT_EQ(reply.status, 400) << c.body;
        EXPECT_EQ(reply.body, Json({{"code", "VALIDATION_ERROR"}, {"message", c.message}}).dump()) << c.body;
    }
    auto listed = app_.post("list_saved_queries", "{}");
    EXPECT_EQ(listed.body, "[]");
    // Equal names at different depths or in sibling objects are not repeats.
    auto saved = app_.post("save_query", R"({"name":"a","connectionId":"org","soqlText":"x",)"
                                         R"("extra":{"name":{"name":1},"list":[{"k":1},{"k":2}]}})");
    EXPECT_EQ(saved.status, 200) << saved.body;
}

TEST_F(IpcRoadTest, AThousandSmallCommandsInFlightAtOnceAreEachAnsweredWithTheirOwnReply) {
    class Promised : public ReplyChannel {
      public:
        void resolve(const std::string& text) override { promise.set_value("ok " + text); }
        void reject(const std::string& text) override { promise.set_value("rejected " + text); }
        std::promise<std::string> promise;
    };
    app_.connect(org_, "org");
    constexpr int kCalls = 1000;
    std::vector<std::future<std::string>> answers;
    for (int i = 0; i < kCalls; ++i) {
        auto channel = std::make_shared<Promised>();
        answers.push_back(channel->promise.get_future());
        Json args = {{"name", "query " + std::to_string(i)},
                     {"connectionId", "org"},
                     {"soqlText", "SELECT Id FROM Account"}};
        ASSERT_TRUE(app_.bridge().call("save_query", std::move(args), std::make_shared<Reply>(channel)));
    }
    for (int i = 0; i < kCalls; ++i) {
        std::string answer = answers[i].get();
        ASSERT_EQ(answer.rfind("ok ", 0), 0u) << answer;
        EXPECT_EQ(Json::parse(answer.substr(3)).at("name"), "query " + std::to_string(i));
    }
    auto listed = app_.post("list_saved_queries", "{}");
    ASSERT_EQ(listed.status, 200);
    EXPECT_EQ(Json::parse(listed.body).size(), static_cast<size_t>(kCalls));
}

// An export's records are read where the request was parsed, and checked as before: repeats are refused
// by name, a value that is no list is refused by its type, elements that are no records write no row.
TEST_F(IpcRoadTest, ExportRecordsReadInPlaceAreCheckedAsBefore) {
    app_.connect(org_, "org");
    const auto csv = dir_.path() / "in_place.csv";
    const std::string head =
        R"({"connectionId":"org","connectionName":"Org","soql":"S","columns":["Id","N"],)"
        R"("format":"csv","filePath":)" +
        nlohmann::json(csv.string()).dump() + R"(,"records":)";
    auto repeated = app_.post("export_query_results", head + R"([{"Id":"1","N":1,"Id":"2"}]})");
    EXPECT_EQ(repeated.status, 400);
    EXPECT_EQ(
        repeated.body,
        Json({{"code", "VALIDATION_ERROR"},
              {"message", "invalid args `records` for command `export_query_results`: duplicate field `Id`"}})
            .dump());
    auto text = app_.post("export_query_results", head + R"("none"})");
    EXPECT_EQ(text.status, 400);
    EXPECT_EQ(
        text.body,
        Json("invalid args `records` for command `export_query_results`: invalid type: string \"none\", "
             "expected a sequence")
            .dump());
    EXPECT_FALSE(std::filesystem::exists(csv));
    auto mixed = app_.post("export_query_results", head + R"([7,{"N":2.50,"Id":"x"},null,{"Id":"y"}]})");
    ASSERT_EQ(mixed.status, 200) << mixed.body;
    EXPECT_EQ(file_text(csv), "Id,N\nx,2.5\ny,\n");
}

}  // namespace
}  // namespace quorvel
