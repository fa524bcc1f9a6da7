// Which failures of an audit's query leave the audit going (the org refused that one query: the object or
// check is skipped) and which end it (the session lapsed, or no reply came), so that a signed-out org is
// never reported as a clean one.
#pragma once

#include "core/app_error.h"

namespace quorvel {

// True for an API_ERROR the org answered about itself rather than about one query: the daily limit of
// API requests (REQUEST_LIMIT_EXCEEDED), too many requests at once (429), or an org that takes no API
// calls (API_DISABLED_FOR_ORG, API_CURRENTLY_DISABLED).
bool is_org_wide_refusal(const AppError& error);

// True for an API_ERROR the org answered: a query it refused ("SOQL failed (400): …", or the demo org's
// refusal). False for an org-wide refusal (is_org_wide_refusal), SESSION_EXPIRED, a request that got no reply
// ("… request failed: …"), a reply that could not be read ("… response parse failed: …"), a server error ("…
// failed (5xx …): …" or SERVER_UNAVAILABLE), a token endpoint that failed ("Salesforce could not refresh the
// session (…): …", "Salesforce's sign-in service did not answer as expected (…)") and every other code
// (token, keyring, database).
bool is_query_refusal(const AppError& error);

}  // namespace quorvel
