// Running one SOQL query page by page: each reply page is parsed with simdjson and handed to the caller
// while it is alive, then freed, so no page outlives its turn and no record tree is built.
#pragma once

#include "core/app_error.h"
#include "core/db_handle.h"
#include "salesforce/client.h"
#include "salesforce/record_tree.h"

#include <simdjson.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <string>

namespace quorvel {

// Receives the "records" array of one page and the first page's "totalSize"; a failure stops the query.
using SoqlPageSink = std::function<Status(simdjson::dom::array records, std::uint64_t total_size)>;

// Receives the first page's "totalSize" before any further page is asked for; a failure stops the query
// there, so a caller can refuse a query too large for it at the cost of one page.
using SoqlTotalCheck = std::function<Status(std::uint64_t total_size)>;

// The paging and failures of run_soql ("SOQL failed (...): ...", "SOQL response parse failed: ...", a
// next-page address outside "/services/data/" refused). The demo org's records arrive as one page.
// Without `check_total` the next page is asked for while a page is parsed and handed over.
Status run_soql_pages(const SalesforceEnv& env, const DbHandle& db, const std::string& connection_id,
                      const std::string& soql, const SoqlPageSink& sink,
                      const SoqlTotalCheck& check_total = {});

}  // namespace quorvel
