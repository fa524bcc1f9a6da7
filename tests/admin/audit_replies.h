// Replies the audit tests script their org with.
#pragma once

#include "core/app_error.h"
#include "salesforce/records.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quorvel::testing {

// The org's refusal of a query that names an object or field it does not have.
inline AppError refused(const std::string& error_code = "INVALID_TYPE") {
    return make_app_error(codes::kApi, "SOQL failed (400): [{\"errorCode\":\"" + error_code + "\"}]");
}

// The one row of a COUNT() query.
inline std::vector<RecordJson> count_of(int n) {
    return {RecordJson{{"cnt", n}}};
}

// A row of a query grouped by owner: how many records, and their amount where the object has one.
inline RecordJson owner_row(const std::string& owner, std::uint64_t cnt) {
    return RecordJson{{"OwnerId", owner}, {"cnt", cnt}};
}
inline RecordJson owner_row(const std::string& owner, std::uint64_t cnt, double amt) {
    return RecordJson{{"OwnerId", owner}, {"cnt", cnt}, {"amt", amt}};
}

}  // namespace quorvel::testing
