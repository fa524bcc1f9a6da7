// Quick commands answer at once while many others wait: sixteen queries on an org that answers 12 s
// late and eight file reads that never end hold no thread that list_connections, list_data_pools or
// list_saved_queries needs. The calls go through the shell's bridge, the dispatcher and the runtime of
// the whole application.
#include "core/runtime.h"
#include "support/fake_salesforce.h"
#include "support/ipc_app.h"
#include "support/temp_dir.h"
#include "support/waiting_reply.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace quorvel {
namespace {

using namespace std::chrono_literals;

TEST(BusyRuntimeTest, QuickCommandsAnswerWhileOrgCallsAndFileReadsWait) {
    testing::TempDir dir;
    testing::IpcApp app(dir.path());
    auto org = std::make_unique<testing::FakeSalesforceOrg>();
    app.connect(*org, "slow");
    org->on("GET", "/services/data/v62.0/query", [](const testing::RecordedRequest&) {
        return testing::FakeReply{200, R"({"totalSize":0,"done":true,"records":[]})", "application/json",
                                  12s};
    });

    std::vector<std::shared_ptr<testing::WaitingReply>> queries;
    for (int i = 0; i < 16; ++i)
        queries.push_back(
            app.call("execute_query", {{"connectionId", "slow"}, {"soql", "SELECT Id FROM Account"}}));
    // Reads of FIFOs nobody writes to, each inside a task as a command body would do them.
    std::vector<std::filesystem::path> fifos;
    std::atomic<int> reads_done{0};
    for (int i = 0; i < 8; ++i) {
        fifos.push_back(dir / ("stuck-" + std::to_string(i)));
        ASSERT_EQ(::mkfifo(fifos.back().c_str(), 0600), 0);
        Runtime::instance().spawn([fifo = fifos.back(), &reads_done] {
            (void)Runtime::instance().run_blocking<int>("read", codes::kIo, [&fifo] {
                const int fd = ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
                char byte;
                while (fd >= 0 && ::read(fd, &byte, 1) > 0) {
                }
                if (fd >= 0) ::close(fd);
                return 0;
            });
            ++reads_done;
        });
    }
    for (int i = 0; i < 200 && org->count("GET", "/services/data/v62.0/query") < 8; ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_GE(org->count("GET", "/services/data/v62.0/query"), 8u);

    for (const char* name : {"list_connections", "list_data_pools", "list_saved_queries"}) {
        const auto started = std::chrono::steady_clock::now();
        auto answer = app.call(name, Json::object())->wait_for(1000ms);
        ASSERT_TRUE(answer) << name << " got no answer within a second";
        EXPECT_TRUE(answer->first) << name << ": " << answer->second;
        EXPECT_LT(std::chrono::steady_clock::now() - started, 1s) << name;
    }
    for (const auto& query : queries)
        EXPECT_FALSE(query->wait_for(0ms)) << "a query answered before the org did";

    // The reads end once someone writes; the org's replies come at once when it goes.
    for (const auto& fifo : fifos) {
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
    }
    org.reset();
    for (const auto& query : queries)
        EXPECT_TRUE(query->wait_for(10000ms));
    for (int i = 0; i < 500 && reads_done < 8; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(reads_done, 8);
}

}  // namespace
}  // namespace quorvel
