// Which query failures skip one object and which end an audit.
#include "admin/org_refusal.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(OrgRefusalTest, OnlyAnAnsweredRefusalLetsTheAuditGoOn) {
    struct Case {
        const char* code;
        const char* message;
        bool refused;
    };
    // clang-format off
    const Case cases[] = {
        {"API_ERROR", "SOQL failed (400): [{\"errorCode\":\"INVALID_TYPE\"}]", true},
        {"API_ERROR", "SOQL failed (403): insufficient access", true},
        {"API_ERROR", "demo has no object 'Lead'", true},
        {"API_ERROR", "SOQL request failed: connection refused", false},
        {"API_ERROR", "Describe request failed: timed out", false},
        {"API_ERROR", "SOQL response parse failed: TAPE_ERROR", false},
        {"API_ERROR", "SOQL failed (404 Not Found): [{\"errorCode\":\"NOT_FOUND\"}]", true},
        {"API_ERROR", "SOQL failed (403 Forbidden): REQUEST_LIMIT_EXCEEDED: TotalRequests Limit exceeded.", false},
        {"API_ERROR", "SOQL failed (403): [{\"errorCode\":\"REQUEST_LIMIT_EXCEEDED\"}]", false},
        {"API_ERROR", "Describe failed: REQUEST_LIMIT_EXCEEDED: TotalRequests Limit exceeded.", false},
        {"API_ERROR", "SOQL failed (403 Forbidden): API_DISABLED_FOR_ORG: API is not enabled", false},
        {"API_ERROR", "SOQL failed (429 Too Many Requests): slow down", false},
        {"API_ERROR", "Describe failed: SERVER_UNAVAILABLE: Server temporarily unavailable", false},
        {"API_ERROR", "Describe failed: NOT_FOUND: The requested resource does not exist", true},
        {"API_ERROR", "SOQL failed (400 Bad Request): INVALID_FIELD: No such column 'MY_REQUEST_LIMIT_EXCEEDED__c'", true},
        {"API_ERROR", "SOQL failed (500 Internal Server Error): upstream", false},
        {"API_ERROR", "SOQL failed (503 Service Unavailable): maintenance", false},
        {"API_ERROR", "SOQL failed (502 Bad Gateway): ", false},
        {"API_ERROR", "Salesforce could not refresh the session (503 Service Unavailable): down", false},
        {"API_ERROR", "Salesforce could not refresh the session (429 Too Many Requests): slow down", false},
        {"API_ERROR", "Salesforce's sign-in service did not answer as expected (400 Bad Request)", false},
        {"SESSION_EXPIRED", "Salesforce has signed out \"Prod\". Reconnect it to carry on.", false},
        {"AUTH_ERROR", "token refresh failed", false},
        {"KEYCHAIN_ERROR", "no secret", false},
        {"DB_ERROR", "DB lock poisoned", false},
        {"VALIDATION_ERROR", "connection not found", false},
    };
    // clang-format on
    for (const Case& c : cases)
        EXPECT_EQ(is_query_refusal(make_app_error(c.code, c.message)), c.refused)
            << c.code << " " << c.message;
}

}  // namespace
}  // namespace quorvel
