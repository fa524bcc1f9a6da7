// The anchor query refused from its first page.
#include "data_pool/view_queries.h"

namespace quorvel {

namespace {

// A whole query's records as the one page a page sink reads.
Status as_one_page(const SoqlRunner& whole, const std::string& soql, const SoqlPageSink& sink,
                   const SoqlTotalCheck& check_total) {
    QV_TRY_ASSIGN(SoqlResult result, whole(soql));
    if (check_total) QV_TRY_STATUS(check_total(result.total_size));
    const std::string text = nlohmann::json(std::move(result.records)).dump();
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    if (parser.parse(text).get(root) != simdjson::SUCCESS)
        return make_app_error(codes::kApi, "SOQL response parse failed: the records");
    return sink(root.get_array().value_unsafe(), result.total_size);
}

}  // namespace

SoqlPagesRunner pool_view_runner(const ViewDefinition& view, std::uint64_t max_anchors, SoqlPagesRunner pages,
                                 SoqlRunner whole) {
    return
        [anchor_soql = view.anchor_soql, max_anchors, pages = std::move(pages), whole = std::move(whole)](
            const std::string& soql, const SoqlPageSink& sink, const SoqlTotalCheck& check_total) -> Status {
            SoqlTotalCheck check = check_total;
            if (soql == anchor_soql)
                check = [&](std::uint64_t total_size) -> Status {
                    if (total_size > max_anchors) return anchor_limit_error(total_size, max_anchors);
                    return check_total ? check_total(total_size) : ok_status();
                };
            if (!pages) return as_one_page(whole, soql, sink, check);
            return pages(soql, sink, check);
        };
}

}  // namespace quorvel
