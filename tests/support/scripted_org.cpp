// The scripted org: exact SOQL texts mapped to answers, everything asked noted.
#include "support/scripted_org.h"

namespace quorvel::testing {

// Setters and callbacks meet in one State held by a shared_ptr. The setters put a result under its
// exact text or object name, where a later call for the same key replaces the earlier one, and
// org() returns callbacks that each hold a copy of the pointer. So an answer scripted after org()
// was called still counts, and the callbacks keep working once the ScriptedOrg is gone. Each query
// or describe is noted before its lookup, so refused ones show up in asked() too.
void ScriptedOrg::answer(const std::string& soql, std::vector<RecordJson> records) {
    SoqlResult result;
    result.total_size = records.size();
    result.records = std::move(records);
    state_->queries.insert_or_assign(soql, Result<SoqlResult>(std::move(result)));
}

void ScriptedOrg::fail(const std::string& soql, const AppError& error) {
    state_->queries.insert_or_assign(soql, Result<SoqlResult>(error));
}

void ScriptedOrg::describe(const std::string& object_name, DescribeResponse response) {
    state_->describes.insert_or_assign(object_name, Result<DescribeResponse>(std::move(response)));
}

void ScriptedOrg::fail_describe(const std::string& object_name, const AppError& error) {
    state_->describes.insert_or_assign(object_name, Result<DescribeResponse>(error));
}

void ScriptedOrg::on_write(WriteHandler handler) {
    state_->write = std::move(handler);
}

std::vector<std::vector<RecordJson>> ScriptedOrg::writes() const {
    return state_->writes;
}

std::vector<std::string> ScriptedOrg::asked() const {
    return state_->asked;
}

AdminOrg ScriptedOrg::org() {
    AdminOrg org;
    org.run_soql = [state = state_](const std::string& soql) -> Result<SoqlResult> {
        state->asked.push_back(soql);
        auto found = state->queries.find(soql);
        if (found == state->queries.end())
            return make_app_error("INVALID_QUERY", "The scripted org has no answer for: " + soql);
        return found->second;
    };
    org.describe_sobject = [state = state_](const std::string& object_name) -> Result<DescribeResponse> {
        state->asked.push_back("describe " + object_name);
        auto found = state->describes.find(object_name);
        if (found == state->describes.end())
            return make_app_error("NOT_FOUND", "The scripted org has no describe of " + object_name);
        return found->second;
    };
    org.update_records = [state = state_](const std::string&, std::vector<RecordJson> records) {
        // Noted before the handler runs, which makes writes.size() the 1-based number of this very
        // call: the first batch gives 1.
        state->writes.push_back(records);
        if (state->write) return state->write(state->writes.size(), records);
        CompositeWriteOutcome outcome;
        // A record without an Id still counts as a success, with an empty id.
        for (const RecordJson& record : records)
            outcome.results.push_back({record.value("Id", std::string()), true, {}});
        return outcome;
    };
    return org;
}

}  // namespace quorvel::testing
