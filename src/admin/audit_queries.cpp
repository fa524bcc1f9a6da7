// Shared audit queries: refusals told from lapsed sessions, COUNT queries and name samples.
#include "admin/audit_queries.h"

#include "admin/org_refusal.h"
#include "salesforce/rest_api.h"

#include <algorithm>
#include <cmath>

namespace quorvel {

Result<std::optional<SoqlResult>> query_unless_refused(const AdminOrg& org, const std::string& soql) {
    Result<SoqlResult> answer = org.run_soql(soql);
    if (answer.ok()) return std::optional<SoqlResult>(std::move(answer).value());
    if (is_query_refusal(answer.error())) return std::optional<SoqlResult>();
    return std::move(answer).error();
}

std::optional<std::uint64_t> read_count(const RecordJson& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer()) {
        std::int64_t n = value.get<std::int64_t>();
        if (n >= 0) return static_cast<std::uint64_t>(n);
        return std::nullopt;
    }
    if (value.is_number_float()) {
        // Some orgs write an aggregate as 3.0; a whole, non-negative value within a double's exact range
        // still reads as a count.
        double d = value.get<double>();
        if (std::isfinite(d) && d >= 0 && d <= 9007199254740992.0 && std::floor(d) == d)
            return static_cast<std::uint64_t>(d);
    }
    return std::nullopt;
}

Result<std::optional<std::uint64_t>> count_matching_records(const AdminOrg& org, std::string_view object_name,
                                                            std::string_view condition) {
    if (!is_api_name(object_name)) return std::optional<std::uint64_t>();
    std::string soql = "SELECT COUNT(Id) cnt FROM ";
    soql.append(object_name).append(" WHERE ").append(condition);
    QV_TRY_ASSIGN(std::optional<SoqlResult> answer, query_unless_refused(org, soql));
    if (!answer || answer->records.empty()) return std::optional<std::uint64_t>();
    const RecordJson& first = answer->records.front();
    if (!first.is_object()) return std::optional<std::uint64_t>();
    auto cnt = first.find("cnt");
    if (cnt == first.end()) return std::optional<std::uint64_t>();
    return read_count(*cnt);
}

Result<std::vector<std::string>> sample_record_names(const AdminOrg& org, std::string_view object_name,
                                                     std::string_view condition) {
    std::vector<std::string> names;
    if (!is_api_name(object_name)) return names;
    std::string soql = "SELECT Name FROM ";
    soql.append(object_name).append(" WHERE ").append(condition).append(" ORDER BY Name LIMIT 5");
    QV_TRY_ASSIGN(std::optional<SoqlResult> answer, query_unless_refused(org, soql));
    if (!answer) return names;
    for (const RecordJson& record : answer->records) {
        if (!record.is_object()) continue;
        auto name = record.find("Name");
        if (name != record.end() && name->is_string()) names.push_back(name->get<std::string>());
    }
    return names;
}

void note_once(std::vector<std::string>& names, const std::string& name) {
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
}

}  // namespace quorvel
