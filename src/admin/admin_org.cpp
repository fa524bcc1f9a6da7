// The org audits' view of a live connection: the REST client's query and describe for one connection id.
#include "admin/admin_org.h"

#include "salesforce/rest_api.h"

#include <algorithm>
#include <future>
#include <system_error>

namespace quorvel {

namespace {

// At most this many queries of one call are in flight together, well below the org's limit of
// concurrent requests.
constexpr std::size_t kQueriesAtOnce = 10;

template <typename Run>
std::vector<Result<SoqlResult>> run_soqls_at_once(const std::vector<std::string>& soqls, const Run& run) {
    std::vector<Result<SoqlResult>> results;
    results.reserve(soqls.size());
    for (std::size_t start = 0; start < soqls.size(); start += kQueriesAtOnce) {
        const std::size_t end = std::min(soqls.size(), start + kQueriesAtOnce);
        std::vector<std::future<Result<SoqlResult>>> flying;
        // The first query of each window runs on this thread; a thread that cannot be started runs its
        // query here too.
        for (std::size_t i = start + 1; i < end; ++i) {
            try {
                flying.push_back(std::async(std::launch::async, [&run, &soqls, i] { return run(soqls[i]); }));
            } catch (const std::system_error&) {
                std::promise<Result<SoqlResult>> here;
                here.set_value(run(soqls[i]));
                flying.push_back(here.get_future());
            }
        }
        results.push_back(run(soqls[start]));
        for (auto& answer : flying)
            results.push_back(answer.get());
    }
    return results;
}

}  // namespace

AdminOrg connected_admin_org(const SalesforceEnv& env, const DbHandle& db, std::string connection_id) {
    AdminOrg org;
    org.run_soql = [env, db, connection_id](const std::string& soql) {
        return run_soql(env, db, connection_id, soql);
    };
    org.run_soql_pages = [env, db, connection_id](const std::string& soql, const SoqlPageSink& sink) {
        return run_soql_pages(env, db, connection_id, soql, sink);
    };
    org.run_soql_all = [env, db, connection_id](const std::vector<std::string>& soqls) {
        return run_soqls_at_once(
            soqls, [&](const std::string& soql) { return run_soql(env, db, connection_id, soql); });
    };
    org.describe_sobject = [env, db, connection_id](const std::string& object_name) {
        return describe_sobject(env, db, connection_id, object_name);
    };
    org.update_records = [env, db, connection_id](const std::string& object_name,
                                                  std::vector<RecordJson> records) {
        return composite_write(env, db, connection_id, object_name, std::move(records), true);
    };
    return org;
}

Status for_each_soql_page(const AdminOrg& org, const std::string& soql, const SoqlPageSink& sink) {
    if (org.run_soql_pages) return org.run_soql_pages(soql, sink);
    QV_TRY_ASSIGN(SoqlResult result, org.run_soql(soql));
    nlohmann::json records = nlohmann::json::array();
    for (RecordJson& record : result.records)
        records.push_back(std::move(record));
    simdjson::dom::parser parser;
    simdjson::dom::array page;
    if (parser.parse(records.dump()).get_array().get(page) != simdjson::SUCCESS)
        return make_app_error(codes::kApi, "SOQL response parse failed: records are not a list");
    return sink(page, result.total_size);
}

AdminOrg connected_admin_org(const DbHandle& db, std::string connection_id) {
    return connected_admin_org(default_salesforce_env(), db, std::move(connection_id));
}

std::string escape_soql_string(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    for (char c : text) {
        if (c == '\\' || c == '\'') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

}  // namespace quorvel
