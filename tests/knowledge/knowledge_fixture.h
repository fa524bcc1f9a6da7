// A migrated application database with the real vec0 table, and helpers that store sources whose chunks
// are embedded by the hashing embedder.
#pragma once

#include "core/db_handle.h"
#include "db/app_database.h"
#include "knowledge/knowledge_store.h"
#include "support/fake_model_calls.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel::testing {

class KnowledgeDb {
  public:
    KnowledgeDb() {
        auto conn = open_app_database(dir_.path());
        EXPECT_TRUE(conn.ok()) << conn.error().message;
        db_ = DbHandle(std::move(conn).value());
    }
    const DbHandle& db() const { return db_; }
    const TempDir& dir() const { return dir_; }

    // Stores a source whose chunks are `texts`, embedded by hashing_embedding.
    void store(const std::string& id, const std::string& scope, const std::vector<std::string>& texts,
               std::int64_t now = 100) {
        std::vector<EmbeddedChunk> chunks;
        for (const auto& t : texts)
            chunks.push_back({t, hashing_embedding(t)});
        auto guard = lock_db(db_);
        ASSERT_TRUE(guard.ok());
        auto stored =
            store_knowledge_source(*guard, {id, "name of " + id, "text", std::nullopt, scope}, chunks, now);
        ASSERT_TRUE(stored.ok()) << stored.error().message;
    }

    std::int64_t count(const std::string& sql, const std::vector<SqlValue>& params = {}) {
        auto guard = lock_db(db_);
        std::int64_t n = -1;
        EXPECT_TRUE(db_query(*guard, sql, params, [&](Statement& s) { n = s.column_int64(0); }).ok()) << sql;
        return n;
    }

  private:
    TempDir dir_;
    DbHandle db_;
};

}  // namespace quorvel::testing
