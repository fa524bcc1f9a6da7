// The anchor query refused from its first page.
#include "data_pool/view_queries.h"

#include "salesforce/record_tree.h"

namespace quorvel {

SoqlRunner pool_view_runner(const ViewDefinition& view, std::uint64_t max_anchors, SoqlPagesRunner pages,
                            SoqlRunner whole) {
    return [anchor_soql = view.anchor_soql, max_anchors, pages = std::move(pages),
            whole = std::move(whole)](const std::string& soql) -> Result<SoqlResult> {
        if (!pages || soql != anchor_soql) return whole(soql);
        SoqlResult result;
        auto check = [&](std::uint64_t total_size) -> Status {
            if (total_size > max_anchors) return anchor_limit_error(total_size, max_anchors);
            result.total_size = total_size;
            return ok_status();
        };
        auto keep = [&](simdjson::dom::array records, std::uint64_t) -> Status {
            for (simdjson::dom::element record : records)
                result.records.push_back(to_record_json(record));
            return ok_status();
        };
        QV_TRY_STATUS(pages(soql, keep, check));
        return result;
    };
}

}  // namespace quorvel
