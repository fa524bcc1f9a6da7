// The sample data's connection row, as the demo seed makes it: the demo org answers only while it is there.
#pragma once

#include "core/db_handle.h"
#include "core/sqlite.h"

#include <gtest/gtest.h>

namespace quorvel::testing {

inline void add_sample_data_row(const DbHandle& db) {
    auto guard = lock_db(db);
    ASSERT_TRUE(guard.ok());
    ASSERT_TRUE(
        db_execute(*guard,
                   "INSERT OR IGNORE INTO connections (id, name, type, instance_url, client_id, status, "
                   "created_at, updated_at) VALUES ('demo', 'Sample Data', 'salesforce', 'demo://sample', "
                   "'', 'connected', 1, 1)",
                   {})
            .ok());
}

}  // namespace quorvel::testing
