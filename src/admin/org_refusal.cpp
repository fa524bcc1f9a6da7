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

}  // namespace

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
    // A server error is an outage, not an answer about this query.
    return answered_status(message) < 500;
}

}  // namespace quorvel
