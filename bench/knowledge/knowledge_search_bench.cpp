// Nearest-chunk search over 10,000 and 100,000 stored chunks, half in each scope, with the query vector
// given, against the bare vec0 query of the same first candidate count on the same database. Prints both
// times per search and their ratio.
#include "core/db_handle.h"
#include "db/app_database.h"
#include "knowledge/knowledge_search.h"
#include "knowledge/knowledge_store.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace quorvel;

constexpr std::uint64_t kK = 6;  // the drafts' count
constexpr int kChunksPerSource = 1000;
constexpr int kQueries = 40;

std::vector<float> random_unit(std::mt19937& rng) {
    std::normal_distribution<float> normal(0.0f, 1.0f);
    std::vector<float> v(kEmbeddingDimensions);
    double sum = 0;
    for (float& x : v) {
        x = normal(rng);
        sum += static_cast<double>(x) * x;
    }
    for (float& x : v)
        x = static_cast<float>(x / std::sqrt(sum));
    return v;
}

void fill(sqlite3* db, int chunks, std::mt19937& rng) {
    for (int s = 0; s * kChunksPerSource < chunks; ++s) {
        std::vector<EmbeddedChunk> batch;
        for (int i = 0; i < kChunksPerSource; ++i)
            batch.push_back(
                {"chunk " + std::to_string(i) + " of source " + std::to_string(s), random_unit(rng)});
        const std::string scope = s % 2 ? "coach" : "assistant";
        auto stored = store_knowledge_source(
            db, {"src" + std::to_string(s), "Source", "text", std::nullopt, scope}, batch, s);
        if (!stored.ok()) {
            std::fprintf(stderr, "store failed: %s\n", stored.error().message.c_str());
            std::exit(1);
        }
    }
}

// Median seconds of one call of `run` over the queries.
template <typename Run>
double median_seconds(const std::vector<std::vector<float>>& queries, Run&& run) {
    std::vector<double> times;
    for (const auto& q : queries) {
        const auto start = std::chrono::steady_clock::now();
        run(q);
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void measure(int chunks) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("quorvel-knowledge-bench-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    {
        auto conn = open_app_database(dir);
        if (!conn.ok()) {
            std::fprintf(stderr, "open failed: %s\n", conn.error().message.c_str());
            std::exit(1);
        }
        sqlite3* db = conn->get();
        std::mt19937 rng(42);
        fill(db, chunks, rng);
        std::vector<std::vector<float>> queries;
        for (int i = 0; i < kQueries; ++i)
            queries.push_back(random_unit(rng));

        auto bare = Statement::prepare(
            db, "SELECT chunk_id, distance FROM vec_chunks WHERE embedding MATCH ?1 AND k = ?2");
        if (!bare.ok()) std::exit(1);
        std::size_t sink = 0;
        auto run_bare = [&](const std::vector<float>& q) {
            (void)bare->bind_all({embedding_to_blob(q), static_cast<std::int64_t>(kK * 4)});
            while (bare->step().value())
                ++sink;
            (void)bare->reset();
        };
        auto run_search = [&](const std::vector<float>& q) {
            auto hits = search_knowledge_chunks(db, q, kK, q[0] > 0 ? "assistant" : "coach");
            sink += hits.ok() ? hits->size() : 0;
        };
        // Warm the page cache for both, then alternate the measurements.
        run_bare(queries[0]);
        run_search(queries[0]);
        const double bare_s = median_seconds(queries, run_bare);
        const double search_s = median_seconds(queries, run_search);
        std::printf(
            "knowledge search, %d chunks (k %llu, scopes half and half): %.3f ms per search; bare vec0 "
            "query (k %llu): %.3f ms; ratio %.3f (target <= 1.2)\n",
            chunks, static_cast<unsigned long long>(kK), search_s * 1e3,
            static_cast<unsigned long long>(kK * 4), bare_s * 1e3, search_s / bare_s);
        if (sink == 0) std::printf("(no rows)\n");
    }
    std::filesystem::remove_all(dir);
}

}  // namespace

int main() {
    register_vector_extension();
    measure(10000);
    measure(100000);
    return 0;
}
