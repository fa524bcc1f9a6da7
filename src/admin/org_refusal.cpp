// The line between a query the org refused and a failure that ends an audit.
#include "admin/org_refusal.h"

#include <string_view>

namespace quorvel {

namespace {

// The HTTP status of "{label} failed ({status} {reason}): …", when the message has that form.
int answered_status(std::string_view message) {
    constexpr std::string_view kMarker = " failed (";
    const size_t at = message.find(kMarker);
    if (at == std::string_view::npos) return 0;
    int status = 0;
    size_t digits = 0;
    for (size_t i = at + kMarker.size(); i < message.size() && message[i] >= '0' && message[i] <= '9'; ++i) {
        status = status * 10 + (message[i] - '0');
        if (++digits > 3) return 0;
    }
    return digits == 3 ? status : 0;
}

// Whether `code` stands in the message as an error code of Salesforce's reply ("CODE: message", or
// quoted in a body), not inside another word.
bool names_error_code(std::string_view message, std::string_view code) {
    for (size_t at = message.find(code); at != std::string_view::npos; at = message.find(code, at + 1)) {
        const size_t end = at + code.size();
        const bool starts = at == 0 || message[at - 1] == ' ' || message[at - 1] == '"';
        const bool ends = end == message.size() || message[end] == ':' || message[end] == '"' ||
                          message[end] == ';' || message[end] == ',';
        if (starts && ends) return true;
    }
    return false;
}

}  // namespace

bool is_org_wide_refusal(const AppError& error) {
    if (error.code != codes::kApi) return false;
    const std::string& message = error.message;
    // The org's API requests for the day are spent, or it takes no API calls at all: every other
    // query would meet the same answer, so it says nothing about the object asked for.
    if (answered_status(message) == 429) return true;
    for (std::string_view code : {"REQUEST_LIMIT_EXCEEDED", "API_DISABLED_FOR_ORG", "API_CURRENTLY_DISABLED"})
        if (names_error_code(message, code)) return true;
    return false;
}

bool is_query_refusal(const AppError& error) {
    if (error.code != codes::kApi) return false;
    const std::string& message = error.message;
    if (message.find(" request failed: ") != std::string::npos ||
        message.find(" response parse failed: ") != std::string::npos)
        return false;
    // The token endpoint failing says nothing about the query: the org could not be asked at all.
    if (message.starts_with("Salesforce could not refresh the session") ||
        message.starts_with("Salesforce's sign-in service did not answer as expected"))
        return false;
    if (is_org_wide_refusal(error)) return false;
    // A server error is an outage, not an answer about this query; a describe's failure names no status,
    // only the org's code for it.
    if (names_error_code(message, "SERVER_UNAVAILABLE")) return false;
    return answered_status(message) < 500;
}

}  // namespace quorvel
