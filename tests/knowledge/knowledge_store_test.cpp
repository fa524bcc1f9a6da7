// The knowledge tables on the real vec0 table: whole-or-nothing stores, listing per scope, deletion, and
// the nearest-chunk search with its scopes, widening and the exact scan past vec0's 4,096 limit.
#include "knowledge/knowledge_store.h"
#include "knowledge/knowledge_scope.h"
#include "knowledge/knowledge_search.h"
#include "knowledge_fixture.h"
#include "support/small_disk.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using testing::hashing_embedding;
using testing::KnowledgeDb;

std::vector<std::string> hit_ids(const std::vector<KnowledgeHit>& hits) {
    std::vector<std::string> out;
    for (const auto& h : hits)
        out.push_back(h.chunk_id);
    return out;
}

Result<std::vector<KnowledgeHit>> search(KnowledgeDb& kb, const std::string& query, std::uint64_t k,
                                         const std::string& scope) {
    auto guard = lock_db(kb.db());
    EXPECT_TRUE(guard.ok());
    return search_knowledge_chunks(*guard, hashing_embedding(query), k, scope);
}

TEST(KnowledgeScopeTest, OnlyTheTwoScopesPassUnchanged) {
    EXPECT_EQ(check_knowledge_scope("assistant").value(), "assistant");
    EXPECT_EQ(check_knowledge_scope("coach").value(), "coach");
    for (const char* bad : {"Coach", " coach", "", "assistants"}) {
        auto refused = check_knowledge_scope(bad);
        ASSERT_FALSE(refused.ok()) << bad;
        EXPECT_EQ(refused.error(),
                  make_app_error(codes::kValidation, std::string("unknown source material repo '") + bad +
                                                         "' (expected 'assistant' or 'coach')"));
    }
}

TEST(KnowledgeStoreTest, ASourceIsStoredWholeWithNumberedChunksAndListedPerScopeNewestFirst) {
    KnowledgeDb kb;
    kb.store("S", "assistant", {"alpha one", "beta two", "gamma three"}, 100);
    kb.store("T", "assistant", {"delta"}, 200);
    kb.store("C", "coach", {"playbook"}, 300);
    EXPECT_EQ(
        kb.count("SELECT COUNT(*) FROM knowledge_chunks WHERE source_id = 'S' AND id = 'S-' || ordinal"), 3);
    EXPECT_EQ(kb.count("SELECT COUNT(*) FROM vec_chunks WHERE chunk_id IN ('S-0', 'S-1', 'S-2')"), 3);

    auto guard = lock_db(kb.db());
    auto assistant = list_knowledge_sources(*guard, "assistant");
    ASSERT_TRUE(assistant.ok());
    ASSERT_EQ(assistant->size(), 2u);
    EXPECT_EQ(
        knowledge_source_to_json((*assistant)[0]).dump(),
        R"({"id":"T","name":"name of T","kind":"text","location":null,"chunk_count":1,"created_at":200,)"
        R"("scope":"assistant"})");
    EXPECT_EQ((*assistant)[1].id, "S");
    EXPECT_EQ((*assistant)[1].chunk_count, 3);
    auto coach = list_knowledge_sources(*guard, "coach");
    ASSERT_EQ(coach->size(), 1u);
    EXPECT_EQ((*coach)[0].id, "C");
}

TEST(KnowledgeStoreTest, AVectorVec0RefusesRollsTheWholeSourceBack) {
    KnowledgeDb kb;
    std::vector<EmbeddedChunk> chunks{{"fine", hashing_embedding("fine")},
                                      {"short", std::vector<float>(767, 0.1f)}};
    {
        auto guard = lock_db(kb.db());
        auto stored =
            store_knowledge_source(*guard, {"S", "n", "text", std::nullopt, "assistant"}, chunks, 1);
        ASSERT_FALSE(stored.ok());
        EXPECT_EQ(stored.error().code, codes::kDb);
        EXPECT_EQ(stored.error().message.rfind("failed to store chunk: ", 0), 0u) << stored.error().message;
    }
    EXPECT_EQ(kb.count("SELECT COUNT(*) FROM knowledge_sources"), 0);
    EXPECT_EQ(kb.count("SELECT COUNT(*) FROM knowledge_chunks"), 0);
    EXPECT_EQ(kb.count("SELECT COUNT(*) FROM vec_chunks"), 0);
}

TEST(KnowledgeStoreTest, ASourceThatDoesNotFitTheDiskSaysTheDiskIsFullAndStoresNothing) {
    testing::SmallDisk disk("1m");
    SKIP_WITHOUT_SMALL_DISK(disk);
    auto conn = open_app_database(disk.path());
    ASSERT_TRUE(conn.ok()) << conn.error().message;
    const DbHandle db(std::move(conn).value());
    std::vector<EmbeddedChunk> chunks;
    for (int i = 0; i < 50; ++i)
        chunks.push_back({std::string(2000, 'x'), hashing_embedding("chunk " + std::to_string(i))});
    auto guard = lock_db(db);
    ASSERT_TRUE(guard.ok());
    auto stored = store_knowledge_source(*guard, {"S", "n", "text", std::nullopt, "assistant"}, chunks, 1);
    ASSERT_FALSE(stored.ok());
    EXPECT_EQ(stored.error().code, codes::kDb);
    // vec0 names its own failed write; the disk is what the user can do something about.
    EXPECT_NE(stored.error().message.find(": the disk is full ("), std::string::npos)
        << stored.error().message;
    std::int64_t sources = -1;
    ASSERT_TRUE(db_query(*guard, "SELECT COUNT(*) FROM knowledge_sources", {}, [&](Statement& row) {
                    sources = row.column_int64(0);
                }).ok());
    EXPECT_EQ(sources, 0);
}

TEST(KnowledgeStoreTest, ADeletedSourceLeavesNoRowsAndIsNeverFoundAgain) {
    KnowledgeDb kb;
    kb.store("S", "assistant", {"pricing tiers explained", "pricing for teams"});
    kb.store("T", "assistant", {"unrelated words here"});
    {
        auto guard = lock_db(kb.db());
        ASSERT_TRUE(delete_knowledge_source(*guard, "S").ok());
        // A source deleted already, or never stored, is reported rather than deleted again in silence.
        for (const std::string& id : {std::string("S"), std::string("no-such-id")}) {
            auto again = delete_knowledge_source(*guard, id);
            ASSERT_FALSE(again.ok()) << id;
            EXPECT_EQ(again.error(),
                      make_app_error(codes::kNotFound,
                                     "Source '" + id + "' was not found: it may have been deleted."));
        }
    }
    EXPECT_EQ(kb.count("SELECT COUNT(*) FROM vec_chunks WHERE chunk_id LIKE 'S-%'"), 0);
    EXPECT_EQ(kb.count("SELECT COUNT(*) FROM knowledge_chunks WHERE source_id = 'S'"), 0);
    EXPECT_EQ(kb.count("SELECT COUNT(*) FROM knowledge_sources"), 1);
    auto hits = search(kb, "pricing tiers explained", 6, "assistant");
    ASSERT_TRUE(hits.ok());
    EXPECT_EQ(hit_ids(*hits), (std::vector<std::string>{"T-0"}));
}

TEST(KnowledgeSearchTest, AnEmptyBaseAnswersNothingAndAScopeNeverSeesTheOther) {
    KnowledgeDb kb;
    auto empty = search(kb, "anything", 6, "assistant");
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->empty());

    kb.store("C", "coach", {"discovery call questions"});
    kb.store("A", "assistant", {"product brochure", "brand voice guide"});
    auto assistant = search(kb, "discovery call questions", 6, "assistant");
    ASSERT_TRUE(assistant.ok());
    EXPECT_EQ(assistant->size(), 2u);
    for (const auto& hit : *assistant)
        EXPECT_EQ(hit.source_id, "A");
    auto coach = search(kb, "discovery call questions", 6, "coach");
    ASSERT_EQ(coach->size(), 1u);
    EXPECT_EQ(coach->front().chunk_id, "C-0");
    EXPECT_NEAR(coach->front().distance, 0.0f, 1e-5);
    EXPECT_EQ(coach->front().text, "discovery call questions");
}

TEST(KnowledgeSearchTest, WideningFindsAFewScopeChunksBehindManyNearerOnes) {
    KnowledgeDb kb;
    // 300 assistant chunks all nearer to the query than the two coach chunks.
    std::vector<std::string> near;
    for (int i = 0; i < 300; ++i)
        near.push_back("renewal pricing " + std::to_string(i));
    kb.store("A", "assistant", near);
    kb.store("C", "coach", {"renewal objection handling", "cold outreach"});
    auto hits = search(kb, "renewal pricing", 4, "coach");
    ASSERT_TRUE(hits.ok()) << hits.error().message;
    EXPECT_EQ(hit_ids(*hits), (std::vector<std::string>{"C-0", "C-1"}));
    EXPECT_LE((*hits)[0].distance, (*hits)[1].distance);

    auto nearest = search(kb, "renewal pricing 7", 3, "assistant");
    ASSERT_EQ(nearest->size(), 3u);
    EXPECT_EQ(nearest->front().chunk_id, "A-7");
}

TEST(KnowledgeSearchTest, AScopeShortOfKPastVec0sLimitIsAnsweredByTheExactScan) {
    KnowledgeDb kb;
    std::vector<std::string> many;
    for (int i = 0; i < 4997; ++i)
        many.push_back("assistant material number " + std::to_string(i));
    kb.store("A", "assistant", many);
    kb.store("C", "coach", {"qualification framework", "stage exit criteria", "forecast categories"});
    auto hits = search(kb, "qualification framework", 4, "coach");
    ASSERT_TRUE(hits.ok()) << hits.error().message;
    ASSERT_EQ(hits->size(), 3u);
    EXPECT_EQ((*hits)[0].chunk_id, "C-0");
    for (size_t i = 1; i < hits->size(); ++i)
        EXPECT_LE((*hits)[i - 1].distance, (*hits)[i].distance);
    for (const auto& hit : *hits)
        EXPECT_EQ(hit.source_id, "C");
}

TEST(KnowledgeSearchTest, ADatabaseFailureIsARetrievalFailure) {
    KnowledgeDb kb;
    kb.store("A", "assistant", {"text"});
    auto guard = lock_db(kb.db());
    ASSERT_TRUE(db_execute(*guard, "DROP TABLE knowledge_sources").ok());
    auto failed = search_knowledge_chunks(*guard, hashing_embedding("text"), 6, "assistant");
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().code, codes::kDb);
    EXPECT_EQ(failed.error().message.rfind("retrieval failed: ", 0), 0u) << failed.error().message;
}

}  // namespace
}  // namespace quorvel
