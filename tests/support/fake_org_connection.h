// A connection row that points at a loopback fake org, with a token the org accepts, and the Salesforce
// environment (curl, a memory keyring, the system clock) that talks to it.
#pragma once

#include "core/db_handle.h"
#include "salesforce/client.h"
#include "support/fake_salesforce.h"

#include <string>

namespace quorvel::testing {

SalesforceEnv connect_fake_org(FakeSalesforceOrg& org, const DbHandle& db, const std::string& connection_id);

}  // namespace quorvel::testing
