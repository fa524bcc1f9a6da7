// What a failed Salesforce reply says, in Salesforce's own words: each error of its body as "CODE: message",
// or, for a body that holds no such words (an HTML page, an empty body), its status in words. The raw body
// never goes into a message; the whole reply goes to the diagnostics log instead.
#pragma once

#include "core/app_error.h"
#include "core/http.h"
#include "salesforce/client.h"

#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

// The errors of a Salesforce error body, each "CODE: message" (the code or the message alone when the
// other is missing), joined by "; ". Reads the REST shape [{"message", "errorCode", "fields"}], one such
// object alone, "statusCode" for "errorCode" (as record results give it) and the OAuth shape
// {"error", "error_description"}. None when the body is not JSON or holds no error.
std::optional<std::string> salesforce_error_words(std::string_view body);

// The status in words: "Salesforce is unavailable (503 Service Unavailable)"; without the parenthesis
// when `with_status` is false.
std::string status_in_words(int status, bool with_status = true);

// What follows an operation's failure prefix: Salesforce's errors; else a short one-line plain-text body
// as it stands; else the status in words, its number included unless the prefix already names it. A 503
// or 429 with a Retry-After in seconds adds "; Salesforce asks to try again in N s".
std::string reply_words(const HttpResponse& response, bool prefix_names_status);

// "API_ERROR" with `prefix` followed by reply_words(response, prefix_names_status). The whole reply (its
// status, content type and body) goes to env.diagnostics first, under the same prefix.
AppError reply_failure(const SalesforceEnv& env, std::string prefix, const HttpResponse& response,
                       bool prefix_names_status);

}  // namespace quorvel
