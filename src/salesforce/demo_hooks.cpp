// Stand-in for builds without the demo org: every demo operation fails plainly.
#include "salesforce/demo_hooks.h"

namespace quorvel::demo_hooks {

namespace {
AppError unavailable() {
    return make_app_error(codes::kApi, "the demo org is not available in this build");
}
}  // namespace

Result<SoqlResult> run_soql(const std::string&) {
    return unavailable();
}
Result<DescribeResponse> describe_sobject(const std::string&) {
    return unavailable();
}
Result<std::vector<SObjectListItem>> list_sobjects() {
    return unavailable();
}
Result<std::vector<CompositeRecordResult>> composite_write(std::vector<RecordJson>, bool) {
    return unavailable();
}
Result<ConnectionTestResult> test_connection() {
    return unavailable();
}
Result<DailyApiLimits> daily_api_limits() {
    return unavailable();
}

}  // namespace quorvel::demo_hooks
