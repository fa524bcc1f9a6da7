// The bridge runner against the fake host: how each way a run can end becomes a result or a message,
// and that every call's private work folder is gone afterwards.
#include "excel_live/bridge_runner.h"
#include "core/private_files.h"

#include "excel_live/host_texts.h"
#include "support/calc_host.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace quorvel {
namespace {

using testing::FakeCalcHost;
namespace fs = std::filesystem;

const std::string kPrefix = "LibreOffice Calc: ";

// The private folders of calls that are left in the temporary folder.
std::vector<std::string> call_folders(const fs::path& temp_dir) {
    std::vector<std::string> out;
    const std::string prefix = "quorvel-" + std::to_string(::getuid()) + "-";
    for (const auto& entry : fs::directory_iterator(temp_dir)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(prefix)) out.push_back(name);
    }
    return out;
}

bool root_is_empty(const FakeCalcHost& host) {
    return call_folders(host.settings().temp_dir).empty();
}

struct FaultCase {
    const char* name;
    const char* fault;     // the scripted fault, as JSON
    std::string expected;  // the whole message, or the start of it when `prefix_only`
    bool prefix_only;
};

class RunnerFaultTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(RunnerFaultTest, EndsWithItsMessageAndLeavesNoFolder) {
    FakeCalcHost host;
    host.seed(BridgeJson::parse(R"({"workbooks": []})"));
    host.script_faults(BridgeJson::array({BridgeJson::parse(GetParam().fault)}));
    auto result = host.run("status", BridgeJson::object());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code, "VALIDATION_ERROR");
    if (GetParam().prefix_only) {
        EXPECT_EQ(result.error().message.rfind(GetParam().expected, 0), 0u) << result.error().message;
    } else {
        EXPECT_EQ(result.error().message, GetParam().expected);
    }
    EXPECT_TRUE(root_is_empty(host));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Faults, RunnerFaultTest, ::testing::Values(
    FaultCase{"failure_text", R"({"kind": "fail", "text": "  LibreOffice Calc is not running\n"})", host_texts::unexpected("LibreOffice Calc is not running"), false},
    FaultCase{"empty_stderr", R"({"kind": "fail", "text": ""})", host_texts::unexpected(""), false},
    FaultCase{"exit_code_2", R"({"kind": "fail", "text": "odd", "code": 2})", host_texts::unexpected("odd"), false},
    FaultCase{"uno_phrase", R"({"kind": "fail", "text": "Traceback:\nModuleNotFoundError: No module named 'uno'\n"})", host_texts::missing_uno(), false},
    FaultCase{"uno_phrase_other_case", R"({"kind": "fail", "text": "No module named 'UNO'"})", host_texts::unexpected("No module named 'UNO'"), false},
    FaultCase{"stderr_not_utf8_counts_as_empty", R"({"kind": "fail", "text": "caf\u00e9", "latin1": true})", host_texts::unexpected(""), false},
    FaultCase{"out_json_empty", R"({"kind": "badout", "text": ""})", kPrefix, true},
    FaultCase{"out_json_not_json", R"({"kind": "badout", "text": "{\"running\": "})", kPrefix, true},
    FaultCase{"out_json_not_utf8", R"({"kind": "badout", "text": "\"\u00ff\""})", kPrefix + "stream did not contain valid UTF-8", false},
    FaultCase{"out_json_missing", R"({"kind": "fail", "text": "", "code": 0})", kPrefix + "No such file or directory (os error 2)", false}
), [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(BridgeRunnerTest, StatusSendsExactlyTheTwoCharactersAndReturnsTheParsedDocument) {
    FakeCalcHost host;
    host.seed(BridgeJson::parse(R"({"workbooks": [{"name": "A.xlsx", "sheets": [{"name": "Data"}]}]})"));
    auto result = host.run("status", BridgeJson::object());
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(result->dump(),
              R"({"running":true,"workbooks":[{"name":"A.xlsx","sheets":["Data"],"links":null}],)"
              R"("host":{"installed":true,"visible":true}})");
    EXPECT_EQ(host.calls(), std::vector<std::string>{"status {}"});
    EXPECT_TRUE(root_is_empty(host));
}

TEST(BridgeRunnerTest, AHangIsEndedAtTheLimitWithTheOneMinuteMessage) {
    FakeCalcHost host;
    host.seed(BridgeJson::parse(R"({"workbooks": []})"));
    host.script_faults(BridgeJson::parse(R"([{"kind": "hang"}])"));
    BridgeSettings settings = host.settings();
    settings.time_limit = std::chrono::milliseconds(700);
    const auto start = std::chrono::steady_clock::now();
    auto result = run_excel_bridge("read", BridgeJson::object(), settings);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message,
              "LibreOffice Calc did not respond within a minute. Close any dialog open in LibreOffice Calc, "
              "finish editing the cell you are in, then try again.");
    EXPECT_GE(took, std::chrono::milliseconds(700));
    EXPECT_LT(took, std::chrono::seconds(10));  // ended, not waited out
    EXPECT_TRUE(root_is_empty(host));
}

TEST(BridgeRunnerTest, AMegabyteOfStderrNeitherStallsTheScriptNorGrowsTheMessage) {
    FakeCalcHost host;
    host.seed(BridgeJson::parse(R"({"workbooks": []})"));
    host.script_faults(BridgeJson::parse(R"([{"kind": "flood", "kib": 1024, "text": "the last words"}])"));
    BridgeSettings settings = host.settings();
    settings.time_limit = std::chrono::seconds(20);
    auto result = run_excel_bridge("status", BridgeJson::object(), settings);
    ASSERT_FALSE(result.ok());
    const std::string& message = result.error().message;
    EXPECT_EQ(message.rfind("LibreOffice Calc did not respond as expected.", 0), 0u) << message.substr(0, 80);
    EXPECT_EQ(message.substr(message.size() - 15), "the last words)");
    EXPECT_LE(message.size(), kBridgeStderrKeep + 200);
}

TEST(BridgeRunnerTest, TwoCallsAtOnceUseTwoFoldersAndBothSucceed) {
    FakeCalcHost host;
    host.seed(BridgeJson::parse(R"({"workbooks": [{"name": "A.xlsx", "sheets": [{"name": "Data"}]}]})"));
    Result<BridgeJson> first = make_app_error("X", "not run"), second = make_app_error("X", "not run");
    std::thread a([&] { first = host.run("status", BridgeJson::object()); });
    std::thread b([&] { second = host.run("read", BridgeJson{{"workbook", "A.xlsx"}, {"sheet", "Data"}}); });
    a.join();
    b.join();
    EXPECT_TRUE(first.ok()) << first.error().message;
    EXPECT_TRUE(second.ok()) << second.error().message;
    EXPECT_EQ(host.calls().size(), 2u);
    EXPECT_TRUE(root_is_empty(host));
}

// The folder another account on the machine made where the fixed per-user folder used to be, and names
// taken ahead of a call, stop nothing: each call makes a folder of a new name, 0700 and its own.
TEST(BridgeRunnerTest, EachCallHasAPrivateFolderOfANewNameThatNoOneCanTakeAhead) {
    FakeCalcHost host;
    host.seed(BridgeJson::parse(R"({"workbooks": []})"));
    const fs::path temp = host.settings().temp_dir;
    const fs::path old_name = temp / ("quorvel-" + std::to_string(::getuid()));
    fs::create_directory(old_name);
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(old_name.c_str(), 65534, 65534), 0);  // theirs now
    }
    ::chmod(old_name.c_str(), 0777);
    fs::create_symlink(host.state_dir(), temp / ("quorvel-" + std::to_string(::getuid()) + "-excel-taken"));

    ASSERT_TRUE(host.run("status", BridgeJson::object()).ok());
    ASSERT_TRUE(host.run("status", BridgeJson::object()).ok());
    EXPECT_EQ(call_folders(temp),
              std::vector<std::string>{"quorvel-" + std::to_string(::getuid()) + "-excel-taken"});

    std::vector<std::string> names = {"taken", "taken", "fresh"};
    size_t next = 0;
    const PrivateTempFolder made = make_private_temp_folder(temp, "excel", [&] { return names[next++]; });
    ASSERT_FALSE(made.failure) << *made.failure;
    EXPECT_EQ(made.path, temp / ("quorvel-" + std::to_string(::getuid()) + "-excel-fresh"));
    struct stat st {};
    ASSERT_EQ(::lstat(made.path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    // Two random names are never the same.
    const PrivateTempFolder a = make_private_temp_folder(temp, "live"),
                            b = make_private_temp_folder(temp, "live");
    ASSERT_FALSE(a.failure || b.failure);
    EXPECT_NE(a.path, b.path);
    EXPECT_EQ(a.path.filename().string().size(),
              std::string("quorvel-" + std::to_string(::getuid()) + "-live-").size() + 32);
}

// The script's output document is readable by the user alone, even under a umask that lets others read:
// a wrapper runs the script as the runner wrote it and notes the document's mode before the folder goes.
TEST(BridgeRunnerTest, TheScriptsOutputDocumentIsPrivateWhateverTheUmask) {
    testing::TempDir dir;
    const fs::path wrapper = dir.path() / "wrapper.sh", mode = dir.path() / "mode";
    testing::write_file(wrapper,
                        "#!/bin/sh\numask 022\n/usr/bin/python3 -I \"$(dirname \"$2\")/calc_bridge.py\" "
                        "\"$1\" \"$2\" \"$3\"\nrc=$?\nstat -c %a \"$3\" > '" +
                            mode.string() + "'\nexit $rc\n");
    fs::permissions(wrapper, fs::perms::owner_all);
    BridgeSettings settings;
    settings.temp_dir = dir.path();
    settings.program = wrapper.string();
    auto out = run_excel_bridge("host", BridgeJson::object(), settings);
    ASSERT_TRUE(out.ok()) << out.error().message;
    EXPECT_TRUE(out->contains("installed"));
    EXPECT_EQ(testing::read_file(mode), "600\n");
}

TEST(BridgeRunnerTest, AProgramThatCannotStartFailsWithTheSystemText) {
    FakeCalcHost host;
    BridgeSettings settings = host.settings();
    settings.program = (host.state_dir() / "missing-program").string();
    auto result = run_excel_bridge("status", BridgeJson::object(), settings);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, kPrefix + "No such file or directory (os error 2)");
    EXPECT_TRUE(root_is_empty(host));
}

TEST(BridgeRunnerTest, ATaskThatDiesNamesTheHost) {
    BridgeCall throwing = [](const std::string&, const BridgeJson&) -> Result<BridgeJson> {
        throw std::runtime_error("boom");
    };
    auto result = run_bridge_task(throwing, "status", BridgeJson::object());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code, "VALIDATION_ERROR");
    EXPECT_EQ(result.error().message.rfind("LibreOffice Calc task failed: ", 0), 0u)
        << result.error().message;
}

TEST(BridgeRunnerTest, TheLimitGrowsWithTheWorkbookOpenedAndTheCellsSentAndTheMessageSaysSo) {
    testing::TempDir dir;
    const std::filesystem::path book = dir.path() / "Big.xlsx";
    { std::ofstream create(book); }
    std::filesystem::resize_file(book, 3 * kOpenBytesPerSecond + 5);
    const auto base = std::chrono::milliseconds(60'000);
    const BridgeJson open = {{"path", book.string()}};
    EXPECT_EQ(bridge_time_limit("open", open, 10, base), base + std::chrono::seconds(3));
    EXPECT_EQ(bridge_time_limit("show", open, 10, base), base);
    EXPECT_EQ(bridge_time_limit("open", BridgeJson{{"path", (dir.path() / "none.xlsx").string()}}, 10, base),
              base);
    EXPECT_EQ(bridge_time_limit("setCells", BridgeJson::object(), 5 * kInputBytesPerSecond, base),
              base + std::chrono::seconds(5));

    EXPECT_EQ(host_texts::timed_out(base), host_texts::timed_out());
    EXPECT_EQ(host_texts::timed_out(std::chrono::milliseconds(700)), host_texts::timed_out());
    EXPECT_EQ(host_texts::timed_out(base + std::chrono::seconds(61)),
              "LibreOffice Calc did not respond within 3 minutes. Close any dialog open in LibreOffice Calc, "
              "finish editing the cell you are in, then try again.");
    EXPECT_TRUE(host_texts::is_timed_out(host_texts::timed_out(std::chrono::minutes(7))));
    EXPECT_FALSE(host_texts::is_timed_out(host_texts::unexpected("did not respond within")));
}

}  // namespace
}  // namespace quorvel
