// A list argument split into batches as its body arrives gives the elements a parse of the whole body
// gives, in order, wherever the pieces of the body break, and fails as that parse fails.
#include "core/streamed_records.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace quorvel {
namespace {

using Json = nlohmann::ordered_json;
constexpr const char* kFront = R"({"name":"a","records":[)";

// Every element the batcher gives for `rest` after kFront, fed in pieces of `piece` bytes, as compact
// JSON; "failed" and the verdict when it fails.
std::vector<std::string> split(const std::string& rest, std::size_t piece,
                               ParsedArguments* verdict = nullptr) {
    RecordBatcher batcher(kFront, "cmd", "records");
    std::vector<std::string> out;
    auto take = [&](bool ended) {
        for (;;) {
            RecordsStep step = batcher.next(ended);
            if (step.kind == RecordsStep::Kind::More || step.kind == RecordsStep::Kind::End) return;
            if (step.kind == RecordsStep::Kind::Failed) {
                out.push_back("failed");
                if (verdict) *verdict = batcher.verdict();
                return;
            }
            if (step.tree) {
                for (const auto& element : *step.tree)
                    out.push_back(element.dump());
            } else {
                for (simdjson::dom::element element : step.batch)
                    out.push_back(document_element_to_json(element).dump());
            }
        }
    };
    for (std::size_t at = 0; at < rest.size(); at += piece) {
        batcher.append(std::string_view(rest).substr(at, piece));
        take(false);
    }
    take(true);
    return out;
}

// The elements of the whole body's parse, or "failed".
std::vector<std::string> whole(const std::string& rest) {
    ParsedArguments parsed = parse_command_arguments(std::string(kFront) + rest);
    if (!parsed.value) return {"failed"};
    std::vector<std::string> out;
    for (const auto& element : parsed.value->at("records"))
        out.push_back(element.dump());
    return out;
}

// `count` records, each holding `extra`, joined by `separator`, then `tail`.
std::string records(std::size_t count, const std::string& extra, const std::string& separator = ",",
                    const std::string& tail = "]}") {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        if (i) out += separator;
        out += R"({"Id":")" + std::to_string(i) + R"(","V":)" + extra + "}";
    }
    return out + tail;
}

TEST(RecordBatcherTest, GivesTheElementsOfTheWholeParseWhereverThePiecesBreak) {
    const std::string padding(300, 'x');
    struct Case {
        const char* what;
        std::string rest;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"plain records", records(3000, "\"" + padding + "\"")},
        {"spaces and line breaks between records", records(3000, "1.5", " ,\n ", "\n]\n}")},
        {"a cut-like text inside strings", records(3000, "\"" + padding + R"(},{\"},{\\\"},{\",\"}, {)" + "\"")},
        {"lists of records inside records", records(3000, R"([{"a":1},{"b":[{"c":2},{"d":3}]}])")},
        {"elements that are not records", "1,\"x\",null,[{\"a\":1},{\"b\":2}]," + records(3000, "true")},
        {"no record at all", std::string(R"("a",)") + std::string(400000, ' ') + R"("b"]})"},
        {"members after the list", records(3000, "2", ",", R"(],"columns":["Id"],"more":{"a":[1]}})")},
        {"an empty list", "]}"},
        {"integers beyond 64 bits", records(3000, "100000000000000000000")},
    };
    // clang-format on
    for (const auto& c : cases) {
        const auto expected = whole(c.rest);
        ASSERT_NE(expected, std::vector<std::string>{"failed"}) << c.what;
        for (std::size_t piece : {std::size_t{1} << 20, std::size_t{65536}, std::size_t{4093}})
            EXPECT_EQ(split(c.rest, piece), expected) << c.what << ", pieces of " << piece;
    }
}

TEST(RecordBatcherTest, FailsAsTheWholeParseFails) {
    const std::string padding(300, 'x');
    const std::string good = records(3000, "\"" + padding + "\"", ",", "");
    struct Case {
        const char* what;
        std::string rest;
        bool not_json;
        const char* repeated;
        const char* argument;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"a late record repeats a member", good + R"(,{"Id":"z","Id":"y"}]})", false, "Id", "records"},
        {"an early record repeats a member", R"({"V":1,"V":2},)" + good + "]}", false, "V", "records"},
        {"a repeat, then text that is no JSON", R"({"V":1,"V":2},)" + good + "]", true, "", ""},
        {"a member after the list repeats one before it", good + R"(],"name":"b"})", false, "name", "name"},
        {"a broken record in the middle", good.substr(0, good.find("},{", 500000) + 1) + "}" + good.substr(good.find("},{", 500000) + 1) + "]}", true, "", ""},
        {"the list never closes", good, true, "", ""},
    };
    // clang-format on
    for (const auto& c : cases) {
        for (std::size_t piece : {std::size_t{65536}, std::size_t{4093}}) {
            ParsedArguments verdict;
            auto out = split(c.rest, piece, &verdict);
            ASSERT_FALSE(out.empty()) << c.what;
            EXPECT_EQ(out.back(), "failed") << c.what;
            EXPECT_EQ(verdict.not_json, c.not_json) << c.what;
            EXPECT_EQ(verdict.repeated, c.repeated) << c.what;
            EXPECT_EQ(verdict.argument, c.argument) << c.what;
        }
    }
}

TEST(ListStartScanTest, FindsTheTopLevelListOnlyOnceItOpens) {
    struct Case {
        const char* body;
        ListStartScan::State state;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {R"({"a":1,"records":[)", ListStartScan::State::Found},
        {R"( { "a" : "records" , "records" : [ {)", ListStartScan::State::Found},
        {R"({"x":{"records":[1]},"b":"\"records\":[","records":[)", ListStartScan::State::Found},
        {R"({"records":null,"a":[)", ListStartScan::State::Absent},
        {R"({"records":{)", ListStartScan::State::Absent},
        {R"({"a":1})", ListStartScan::State::Absent},
        {R"([{"records":[)", ListStartScan::State::Absent},
        {R"({"a":"b","recor)", ListStartScan::State::Looking},
    };
    // clang-format on
    for (const auto& c : cases) {
        // Byte by byte, as the smallest pieces a body can arrive in.
        ListStartScan scan("records");
        const std::string body = c.body;
        ListStartScan::State state = ListStartScan::State::Looking;
        for (std::size_t n = 1; n <= body.size() && state == ListStartScan::State::Looking; ++n)
            state = scan.scan(std::string_view(body).substr(0, n));
        EXPECT_EQ(state, c.state) << c.body;
        if (state == ListStartScan::State::Found) {
            EXPECT_EQ(scan.bracket(), body.rfind('[')) << c.body;
        }
    }
}

// The transport pushes while the command takes; a command that stops early does not hold the transport,
// and the rest is still checked once it answered.
TEST(StreamedRecordsTest, HandsBatchesAcrossThreadsAndChecksWhatTheReaderLeft) {
    const std::string rest = records(20000, R"("some text of a field")");
    auto pushed = [&](StreamedRecords& stream, const std::string& body) {
        return std::thread([&stream, &body] {
            for (std::size_t at = 0; at < body.size(); at += 4096)
                stream.push(std::string_view(body).substr(at, 4096));
            stream.finish(true);
        });
    };
    {
        StreamedRecords stream(kFront, "cmd", "records", rest.size());
        std::thread transport = pushed(stream, rest);
        std::size_t count = 0;
        for (RecordsStep step = stream.next(); step.kind == RecordsStep::Kind::Batch; step = stream.next())
            count += step.batch.size();
        stream.release();
        transport.join();
        EXPECT_EQ(count, 20000u);
        EXPECT_FALSE(stream.settle());
    }
    {
        // Longer than the transport may run ahead, so the command takes its first batch before the end.
        const std::string longer = records(100000, R"("some text of a field")");
        const std::string bad = longer.substr(0, longer.size() - 2) + R"(,{"a":1,"a":2}]})";
        StreamedRecords stream(kFront, "cmd", "records", bad.size());
        std::thread transport = pushed(stream, bad);
        EXPECT_EQ(stream.next().kind, RecordsStep::Kind::Batch);
        stream.release();
        transport.join();
        auto failure = stream.settle();
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->repeated, "a");
        EXPECT_EQ(failure->argument, "records");
    }
    {
        StreamedRecords stream(kFront, "cmd", "records", rest.size());
        std::thread transport([&] {
            stream.push(std::string_view(rest).substr(0, rest.size() / 2));
            stream.finish(false);
        });
        RecordsStep step = stream.next();
        while (step.kind == RecordsStep::Kind::Batch)
            step = stream.next();
        EXPECT_EQ(step.kind, RecordsStep::Kind::Failed);
        EXPECT_EQ(stream.failure_error().message, "The request body is not valid JSON");
        stream.release();
        transport.join();
    }
}

// Whether the command reads the list in batches or whole, and whether it asks while the body arrives or
// only once it has ended, it gets every element, or the body's failure.
TEST(StreamedRecordsTest, GivesEveryElementToEitherReaderWhenEverItAsks) {
    // The small body fits in what the transport may hold ahead of the command; the large one does not.
    const std::string small = records(3000, R"("some text of a field")");
    const std::string large = records(60000, R"("some text of a field")");
    struct Case {
        const char* what;
        const std::string& body;
        bool whole;  // the command reads the list in one parse
        bool late;   // it asks only once the body has ended
        bool cut;    // the connection breaks off halfway
        std::size_t count;
    };
    const std::vector<Case> cases = {
        {"batches, while it arrives", large, false, false, false, 60000},
        {"whole, while it arrives", large, true, false, false, 60000},
        {"batches, once it ended", small, false, true, false, 3000},
        {"whole, once it ended", small, true, true, false, 3000},
        {"batches, broken off", large, false, false, true, 0},
        {"whole, broken off", large, true, false, true, 0},
        {"batches, once it ended broken off", small, false, true, true, 0},
    };
    for (const auto& c : cases) {
        StreamedRecords stream(kFront, "cmd", "records", c.body.size());
        std::thread transport([&] {
            const std::size_t end = c.cut ? c.body.size() / 2 : c.body.size();
            for (std::size_t at = 0; at < end; at += 4093)
                stream.push(std::string_view(c.body).substr(at, std::min<std::size_t>(4093, end - at)));
            stream.finish(!c.cut);
        });
        if (c.late) transport.join();
        std::size_t count = 0;
        RecordsStep step = c.whole ? stream.whole() : stream.next();
        while (step.kind == RecordsStep::Kind::Batch) {
            count += step.batch.size();
            step = c.whole ? RecordsStep(RecordsStep::Kind::End) : stream.next();
        }
        stream.release();
        if (!c.late) transport.join();
        EXPECT_EQ(step.kind, c.cut ? RecordsStep::Kind::Failed : RecordsStep::Kind::End) << c.what;
        EXPECT_EQ(count, c.cut ? count : c.count) << c.what;
        auto failure = stream.settle();
        EXPECT_EQ(failure.has_value(), c.cut) << c.what;
        EXPECT_EQ(failure && failure->not_json, c.cut) << c.what;
    }
}

}  // namespace
}  // namespace quorvel
