// An org for the audits that answers each SOQL text it was given exactly (records, or an error), refuses
// any other text, and notes every text and describe asked of it, in order, and every batch written to it.
#pragma once

#include "admin/admin_org.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quorvel::testing {

class ScriptedOrg {
  public:
    // Records of one query; a record is any JSON value.
    void answer(const std::string& soql, std::vector<RecordJson> records);
    void fail(const std::string& soql, const AppError& error);
    void describe(const std::string& object_name, DescribeResponse response);
    void fail_describe(const std::string& object_name, const AppError& error);

    // Writes: every update call's records are noted in order; each is answered by `handler` when set
    // (called with the 1-based call number), else with one success per record carrying its Id.
    using WriteHandler =
        std::function<CompositeWriteOutcome(size_t call, const std::vector<RecordJson>& records)>;
    void on_write(WriteHandler handler);
    std::vector<std::vector<RecordJson>> writes() const;

    // Texts asked so far (queries and, as "describe NAME", describes), in order.
    std::vector<std::string> asked() const;
    AdminOrg org();

  private:
    struct State {
        std::map<std::string, Result<SoqlResult>> queries;
        std::map<std::string, Result<DescribeResponse>> describes;
        std::vector<std::string> asked;
        WriteHandler write;
        std::vector<std::vector<RecordJson>> writes;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace quorvel::testing
