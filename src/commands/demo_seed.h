// Seeding of the demo connection: its "connections" row and two sample data pools built from the
// demo org's records. It composes the demo org (salesforce) and the pool builder (data_pool), so it
// lives above both.
#pragma once

#include "core/app_error.h"
#include "core/db_handle.h"
#include "data_pool/pool_table_builder.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::demo {

struct DemoPoolSpec {
    std::string name;
    std::string soql;
    std::vector<std::string> columns;
};

// "Sample - Accounts" then "Sample - Opportunities".
const std::vector<DemoPoolSpec>& demo_pool_specs();

// The pool writer the seeding calls; materialise_pool_table unless a test replaces it.
using PoolWriter = std::function<Result<BuiltPoolTable>(const std::filesystem::path&, std::string_view,
                                                        std::vector<std::string>, PoolRows)>;

// Inserts the demo row when it is missing, then builds the sample pools the row is still owed: both
// when this call inserted it, afterwards only those that failed before (a pool the user removed is not
// brought back). Answers the demo ConnectionRow followed by "sample_pools": {"made": [pool names],
// "failed": [{"name", "message"}]}, so a half success says what was made. A call that inserted the row
// but built no pool takes the row out again and answers the failures as an error, so that no demo stands
// without its data and the seeding can be tried again; a failure about the row itself is an error too.
// `pools` is the pools folder, or the failure to resolve it.
Result<nlohmann::ordered_json> seed_demo_connection(const DbHandle& db,
                                                    const Result<std::filesystem::path>& pools,
                                                    const PoolWriter& writer = {});

}  // namespace quorvel::demo
