// An org for the audits that answers each SOQL text it was given exactly (records, or an error), refuses
// any other text, and notes every text and describe asked of it, in order.
#pragma once

#include "admin/admin_org.h"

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

    // Texts asked so far (queries and, as "describe NAME", describes), in order.
    std::vector<std::string> asked() const;
    AdminOrg org();

  private:
    struct State {
        std::map<std::string, Result<SoqlResult>> queries;
        std::map<std::string, Result<DescribeResponse>> describes;
        std::vector<std::string> asked;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace quorvel::testing
