// The Salesforce operations' answers for the demo org, from the embedded demo document.
#include "salesforce/demo_hooks.h"

#include "salesforce/demo.h"

namespace quorvel::demo_hooks {

Result<SoqlResult> run_soql(const std::string& soql) {
    return demo::run_demo_soql(soql);
}

Result<SoqlResult> run_soql(const std::string& soql, const std::function<std::int64_t()>& now) {
    if (!now) return demo::run_demo_soql(soql);
    return demo::run_demo_soql(soql, now());
}

Result<DescribeResponse> describe_sobject(const std::string& object_name) {
    return demo::demo_describe(object_name);
}

Result<std::vector<SObjectListItem>> list_sobjects() {
    return demo::demo_object_list();
}

Result<std::vector<CompositeRecordResult>> composite_write(std::vector<RecordJson> records, bool update) {
    return demo::demo_composite_results(records, update);
}

Result<ConnectionTestResult> test_connection() {
    ConnectionTestResult result;
    result.success = true;
    result.username = demo::kDemoUsername;
    result.api_versions = {"62.0"};
    result.message = "Sample data (no Salesforce org connected)";
    return result;
}

Result<DailyApiLimits> daily_api_limits() {
    return DailyApiLimits{15000, 14985};
}

}  // namespace quorvel::demo_hooks
