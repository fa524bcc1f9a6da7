// What the org audits need of a connected org: a SOQL query read to its last page, and one object's
// describe. The commands hand in the live connection; tests hand in a double keyed by SOQL text.
#pragma once

#include "core/app_error.h"
#include "core/db_handle.h"
#include "salesforce/client.h"
#include "salesforce/records.h"
#include "salesforce/rest_api.h"
#include "salesforce/soql_pages.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

struct AdminOrg {
    std::function<Result<SoqlResult>(const std::string& soql)> run_soql;
    std::function<Result<DescribeResponse>(const std::string& object_name)> describe_sobject;
    // The same query handed over page by page while each page is alive, for audits that walk large
    // samples without a record tree; an org that leaves it empty answers through run_soql instead.
    std::function<Status(const std::string& soql, const SoqlPageSink& sink)> run_soql_pages;
    // Independent queries sent at once, each answered as run_soql answers it, in the order asked; an org
    // that leaves it empty is asked one query after another through run_soql.
    std::function<std::vector<Result<SoqlResult>>(const std::vector<std::string>& soqls)> run_soql_all;
    // Updates records of one object through the composite endpoint (a request per 200 records); only the
    // bulk fixes write, so an org for reading alone may leave it empty.
    std::function<CompositeWriteOutcome(const std::string& object_name, std::vector<RecordJson> records)>
        update_records;
};

// Runs `soql` page by page through the org's run_soql_pages, or, where it has none, as one page made from
// run_soql's records. Fails as the query does, or with the sink's failure.
Status for_each_soql_page(const AdminOrg& org, const std::string& soql, const SoqlPageSink& sink);

// The org behind one connection (the demo org included), through the REST client.
AdminOrg connected_admin_org(const SalesforceEnv& env, const DbHandle& db, std::string connection_id);
AdminOrg connected_admin_org(const DbHandle& db, std::string connection_id);

// The inside of a SOQL string literal: every backslash doubled and every single quote preceded by a
// backslash, so the text cannot end the literal. The caller writes the quotes around it.
std::string escape_soql_string(std::string_view text);

}  // namespace quorvel
