// The Salesforce operations' answers for the demo org, from the embedded demo document.
#include "salesforce/demo_hooks.h"

#include "core/sqlite.h"
#include "salesforce/demo.h"

namespace quorvel::demo_hooks {

Status sample_data_present(const DbHandle& db) {
    bool present = false;
    {
        QV_TRY_ASSIGN(auto guard, lock_db(db));
        QV_TRY_STATUS(db_query(guard, "SELECT 1 FROM connections WHERE id = ?1",
                               {SqlValue(std::string(kDemoConnectionId))}, [&](Statement&) {
                                   present = true;
                                   return false;
                               }));
    }
    if (present) return ok_status();
    return make_app_error(codes::kValidation,
                          "The sample data has been removed. Add it back to work with it again.");
}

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

Result<std::vector<CompositeRecordResult>> composite_write(const std::string& object_name,
                                                           std::vector<RecordJson> records, bool update) {
    return demo::demo_composite_results(object_name, records, update);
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
