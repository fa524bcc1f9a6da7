// Whether an org serves the REST API version this app speaks: its versions list against kApiVersion, and
// what to say when it does not. An org on an older release answers every versioned address with a bare
// NOT_FOUND, which says nothing of the reason; the list says it.
#pragma once

#include "core/app_error.h"
#include "salesforce/client.h"

#include <optional>
#include <string>
#include <vector>

namespace quorvel {

// kApiVersion without its "v": "62.0".
std::string app_api_version_number();

// None when `offered` (the version members of the org's list) holds the app's version; otherwise "This
// org offers Salesforce API versions up to 58.0; Quorvel needs 62.0." (the highest it offers).
std::optional<std::string> version_shortfall(const std::vector<std::string>& offered);

// When a versioned address answered `response` with 404: "API_ERROR" with version_shortfall when the org's
// versions list lacks the app's version. None for any other status, when the list holds the version, or
// when the list cannot be had (the 404 then speaks for itself).
std::optional<AppError> unserved_version(const SalesforceEnv& env, ConnectionAuth& auth,
                                         const HttpResponse& response);

}  // namespace quorvel
