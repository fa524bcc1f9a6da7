// Reading the members of a row of an audit query's answer.
#include "admin/audit_json.h"

namespace quorvel {

std::optional<std::string> row_text(const RecordJson& row, const char* member) {
    if (!row.is_object()) return std::nullopt;
    auto it = row.find(member);
    if (it == row.end() || !it->is_string()) return std::nullopt;
    std::string text = it->get<std::string>();
    if (text.empty()) return std::nullopt;
    return text;
}

std::uint64_t row_count(const RecordJson& row, const char* member) {
    if (!row.is_object()) return 0;
    auto it = row.find(member);
    if (it == row.end()) return 0;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(it->get<std::int64_t>());
    return 0;
}

double row_amount(const RecordJson& row, const char* member) {
    if (!row.is_object()) return 0;
    auto it = row.find(member);
    if (it == row.end() || !it->is_number()) return 0;
    return it->get<double>();
}

}  // namespace quorvel
