// The line between a query the org refused and a failure that ends an audit.
#include "admin/org_refusal.h"

namespace quorvel {

bool is_query_refusal(const AppError& error) {
    if (error.code != codes::kApi) return false;
    const std::string& message = error.message;
    return message.find(" request failed: ") == std::string::npos &&
           message.find(" response parse failed: ") == std::string::npos;
}

}  // namespace quorvel
