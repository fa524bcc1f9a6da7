// The org-health check end to end on the 200,000-record DuckDB-backed fake org over loopback HTTP: the
// four audits (inactive owners, stale records, data quality, referential gaps) at once, then the verdict
// of a tiny scripted model that writes its 500 tokens, beside each audit alone and the verdict alone.
// Prints every time, the best of three rounds. Target: end to end <= 1.2x (slowest audit alone + verdict
// alone).
#include "admin/admin_org.h"
#include "admin/org_health.h"
#include "assistant/assistant_model.h"
#include "common/process_stats.h"
#include "inference/engine.h"
#include "inference/llama_handles.h"
#include "support/duckdb_org.h"
#include "support/fake_org_connection.h"
#include "support/fake_salesforce.h"
#include "support/temp_dir.h"
#include "support/tiny_gguf.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace quorvel;

// Beside the 2,000 users, 300 of them deactivated, the 40,000 accounts, 80,000 contacts and 80,000
// opportunities make up the 200,000 records.
const testing::OrgSize kSize{20260316, 2000, 300, 40000, 80000, 80000};

// Ends the whole process, also when an audit thread in four_at_once calls it through must.
[[noreturn]] void fail(const char* step, const AppError& error) {
    std::fprintf(stderr, "%s: %s %s\n", step, error.code.c_str(), error.message.c_str());
    std::exit(1);
}

template <typename T>
T must(Result<T> result, const char* step) {
    if (!result.ok()) fail(step, result.error());
    return std::move(result).value();
}

using Clock = std::chrono::steady_clock;

// The four audits with their commands' defaults, each filling its part of `input`.
std::vector<std::function<void()>> audits(const AdminOrg& org, OrgHealthInput& input) {
    // The functions hold references, so org and input must outlive them. Each writes a different
    // member of input, which lets four_at_once run them together without a lock. Their order must
    // match names in main.
    return {
        [&] {
            input.inactive = must(analyse_inactive_owners(org, default_inactive_owner_objects()), "inactive");
        },
        [&] {
            input.stale =
                must(analyse_stale_records(org, utc_today(), kDefaultInactiveDays, default_stale_objects()),
                     "stale");
        },
        [&] { input.quality = must(analyse_data_quality(org), "quality"); },
        [&] { input.gaps = must(analyse_referential_gaps(org), "gaps"); },
    };
}

// Measures from before the first thread starts until the last has ended, so the time is that of
// the slowest audit under the shared load.
double four_at_once(const AdminOrg& org, OrgHealthInput& input) {
    auto started = Clock::now();
    std::vector<std::thread> threads;
    // Each thread receives its own copy of the function, so it does not matter that the temporary
    // vector is gone once this loop ends.
    for (auto& audit : audits(org, input))
        threads.emplace_back(audit);
    // Joining all threads completes input before the verdict reads it; destroying a thread that is
    // still joinable would terminate the program.
    for (auto& thread : threads)
        thread.join();
    return bench::seconds_since(started);
}

// Needs an input that the audits have already filled, as the narration is built from their
// results. Building it is part of the measured time.
double verdict(const AssistantModelSource& source, const OrgHealthInput& input) {
    auto started = Clock::now();
    auto text = run_narration(source, org_health_narration(input));
    if (!text.ok()) fail("verdict", text.error());
    if (std::getenv("BENCH_VERBOSE"))
        std::printf(
            "    verdict of %zu bytes over %zu inactive groups, %zu stale sets, %zu issues, %zu gaps\n",
            text->size(), input.inactive.groups.size(), input.stale.categories.size(),
            input.quality.issues.size(), input.gaps.gaps.size());
    return bench::seconds_since(started);
}

}  // namespace

int main() {
    testing::TempDir dir;
    const std::string file = (dir / "big_org.duckdb").string();
    auto org_file =
        must(testing::DuckDbOrg::open(file, testing::kDuckOrgToday, {{"threads", "4"}}), "open the org");
    Status seeded = org_file->seed(kSize);
    if (!seeded.ok()) fail("seed", seeded.error());
    testing::FakeSalesforceOrg fake;
    org_file->serve_on(fake);
    DbHandle db = bench::open_bench_database(dir.path());
    SalesforceEnv env = testing::connect_fake_org(fake, db, "health");
    AdminOrg org = connected_admin_org(env, db, "health");

    auto state = std::make_shared<AiState>();
    auto engine = must(get_or_init_ai_engine(*state), "engine");
    testing::TinyGguf says_x;  // "x" to the end of its 500 tokens
    // The same 4096 is given to replace_chat_model below.
    says_x.context_length = 4096;
    says_x.next_default = 'x';
    // With x following x and x as the default, the model never ends its text early, so each
    // verdict costs the same number of tokens.
    says_x.next = {{'x', 'x'}};
    const auto model_file = dir.path() / "says-x.gguf";
    if (!testing::write_tiny_gguf(model_file, says_x))
        fail("model", make_app_error("IO_ERROR", "not written"));
    auto model = llama::load_llama_model_file(model_file.string(), llama::cpu_model_params());
    if (!model.ok()) fail("model", model.error());
    if (auto replaced = engine->replace_chat_model({"tiny", std::move(model).value(), 4096}); !replaced.ok())
        fail("model", replaced.error());
    const AssistantModelSource source = engine_model_source(state);

    // At least one round has to run, as the figures below start at 1e9 and are only replaced by
    // measured times.
    const int kRounds = std::getenv("BENCH_ROUNDS") ? std::atoi(std::getenv("BENCH_ROUNDS")) : 3;
    const char* names[] = {"inactive owners", "stale records", "data quality", "referential gaps"};
    double alone[4] = {1e9, 1e9, 1e9, 1e9};
    double narration = 1e9, end_to_end = 1e9;
    for (int round = 0; round < kRounds; ++round) {
        // A fresh input each round, so no result is carried over from an earlier one.
        OrgHealthInput input;
        auto each = audits(org, input);
        for (size_t i = 0; i < each.size(); ++i) {
            auto started = Clock::now();
            each[i]();
            alone[i] = std::min(alone[i], bench::seconds_since(started));
        }
        // Comes after the loop above because that loop fills the input it narrates.
        narration = std::min(narration, verdict(source, input));
        OrgHealthInput together;
        const double audits_seconds = four_at_once(org, together);
        const double verdict_seconds = verdict(source, together);
        if (std::getenv("BENCH_VERBOSE"))
            std::printf("    four at once %.1f ms, their verdict %.1f ms\n", audits_seconds * 1000,
                        verdict_seconds * 1000);
        // Adds the two phases of the same round, which leaves the verbose printing between them
        // out. The single audits and the verdict alone each keep their own best, possibly from
        // different rounds.
        end_to_end = std::min(end_to_end, audits_seconds + verdict_seconds);
    }
    // The slowest audit is the least that running all four at once could take. With a slowest of
    // 400 ms and a verdict of 500 ms the base is 900 ms, so the 1.2x target allows 1080 ms.
    double slowest = 0;
    for (size_t i = 0; i < 4; ++i) {
        std::printf("  %s alone: %.1f ms\n", names[i], alone[i] * 1000);
        slowest = std::max(slowest, alone[i]);
    }
    std::printf("  verdict alone: %.1f ms\n", narration * 1000);
    std::printf(
        "org health: end to end %.1f ms, slowest audit alone + verdict alone %.1f ms (best of %d): %.2fx "
        "(target <= 1.2x)\n",
        end_to_end * 1000, (slowest + narration) * 1000, kRounds, end_to_end / (slowest + narration));
    // Gives up this function's own hold on the engine first, which would otherwise keep it alive
    // past the reset of the one in state.
    engine.reset();
    state->engine.lock().value()->reset();  // frees the back end before the process ends
    return 0;
}
