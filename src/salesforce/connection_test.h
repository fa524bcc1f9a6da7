// The connection test: reaches the org's REST API with the stored tokens and records the outcome on the
// connection's row.
#pragma once

#include "core/app_error.h"
#include "core/db_handle.h"
#include "salesforce/client.h"
#include "salesforce/records.h"

#include <string>

namespace quorvel {

Result<ConnectionTestResult> test_connection(const SalesforceEnv& env, const DbHandle& db,
                                             const std::string& connection_id);

}  // namespace quorvel
