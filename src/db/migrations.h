// The sixteen schema migrations of the application database, in version order.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace quorvel {

struct Migration {
    std::int64_t version;
    std::string_view sql;
};

const std::vector<Migration>& migrations();

}  // namespace quorvel
