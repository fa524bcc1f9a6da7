// Id lists and object tests for the audits' SOQL texts.
#include "admin/soql_text.h"

#include "admin/admin_org.h"
#include "core/ascii_case.h"

namespace quorvel {

// Builds the quoted id lists that go inside SOQL IN clauses and recognises the Opportunity object
// by name.
std::vector<std::string> quoted_id_groups(const std::vector<std::string>& ids, size_t group) {
    std::vector<std::string> groups;
    // A step of 0 would never move the loop on. At the default of 200, 450 ids give lists of 200,
    // 200 and 50.
    if (group == 0) group = kSoqlIdGroup;
    for (size_t start = 0; start < ids.size(); start += group) {
        std::string list;
        for (size_t i = start; i < ids.size() && i < start + group; ++i) {
            if (i > start) list += ", ";
            list += "'" + escape_soql_string(ids[i]) + "'";
        }
        groups.push_back(std::move(list));
    }
    return groups;
}

bool is_opportunity_object(std::string_view name) {
    return ascii_iequals(name, "opportunity");
}

}  // namespace quorvel
