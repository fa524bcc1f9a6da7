// The field-population audit over 200,000 generated Contacts of 20 fields (sampleLimit 200000), end to end
// through the REST client over loopback HTTP from pages rendered beforehand (100 pages of 2,000), beside
// DuckDB computing the same figures (populated, distinct and most frequent counts per field) on the file
// the pages were rendered from. Prints both times and their ratio, the best of three interleaved rounds,
// and checks that both sides agree. Targets: the audit under 2 s and within 10x of DuckDB.
#include "admin/admin_org.h"
#include "admin/field_population.h"
#include "common/process_stats.h"
#include "data_pool/duckdb.h"
#include "support/fake_org_connection.h"
#include "support/fake_salesforce.h"
#include "support/temp_dir.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace quorvel;

// Serves both as the number of rows generated and as the sample limit given to the audit, so the
// audit has to read the whole table and run_audit can insist on exactly this sample size.
constexpr size_t kContacts = 200000;
constexpr size_t kPageSize = 2000;

// One entry drives every side of the comparison: the table column, the JSON member, the describe
// entry and the direct query. The name is pasted unquoted into SQL, so it must be a plain
// identifier.
struct BenchField {
    const char* name;
    const char* type;  // the describe type
    const char* sql;   // the generated value over i in range(200000); NULL where the field is empty
};

// Twenty fields, filled from always to never, with few and many distinct values; booleans, dates and
// empty strings among them.
const BenchField kFields[] = {
    {"Id", "id", "'003' || lpad(i::VARCHAR, 12, '0')"},
    {"FirstName", "string", "'First' || (i % 4000)"},
    {"LastName", "string", "'Last' || (i % 25000)"},
    {"Name", "string", "'First' || (i % 4000) || ' Last' || (i % 25000)"},
    {"Email", "email", "CASE WHEN i % 7 = 0 THEN NULL ELSE 'p' || i || '@example.com' END"},
    {"Phone", "phone",
     "CASE WHEN i % 3 = 0 THEN '' ELSE '+1 555 ' || lpad((i % 100000)::VARCHAR, 6, '0') END"},
    {"MobilePhone", "phone", "CASE WHEN i % 10 < 4 THEN '+1 666 ' || (i % 50000) ELSE NULL END"},
    {"Title", "string", "CASE WHEN i % 5 = 0 THEN NULL ELSE 'Title ' || (i % 40) END"},
    {"Department", "string", "CASE WHEN i % 2 = 0 THEN 'Sales' ELSE NULL END"},
    {"LeadSource", "picklist",
     "CASE i % 4 WHEN 0 THEN 'Web' WHEN 1 THEN 'Phone Inquiry' WHEN 2 THEN 'Partner' ELSE NULL END"},
    {"MailingCity", "string", "'City ' || (i % 300)"},
    {"MailingState", "string", "CASE WHEN i % 9 = 0 THEN NULL ELSE 'ST' || (i % 50) END"},
    {"MailingCountry", "string", "'US'"},
    {"Birthdate", "date",
     "CASE WHEN i % 400 = 0 THEN strftime(DATE '1970-01-01' + (i % 9000)::INTEGER, '%Y-%m-%d') ELSE NULL "
     "END"},
    {"HasOptedOutOfEmail", "boolean", "CASE WHEN i % 11 = 0 THEN 'true' ELSE 'false' END"},
    {"DoNotCall", "boolean", "'false'"},
    {"Description", "textarea", "CASE WHEN i % 2000 = 0 THEN 'Met at the fair, number ' || i ELSE NULL END"},
    {"AssistantName", "string", "NULL"},
    {"Fax", "phone", "CASE WHEN i % 50 = 0 THEN '+1 777 ' || i ELSE '' END"},
    {"Level__c", "picklist", "CASE i % 3 WHEN 0 THEN 'Primary' WHEN 1 THEN 'Secondary' ELSE 'Tertiary' END"},
};

// Being noreturn, it lets callers such as must go straight on to use the value after the check.
[[noreturn]] void fail(const char* step, const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", step, message.c_str());
    std::exit(1);
}

// Takes the result by value so that the value can be moved out, which also suits types that cannot
// be copied, such as a connection.
template <typename T>
T must(Result<T> result, const char* step) {
    if (!result.ok()) fail(step, result.error().message);
    return std::move(result).value();
}

// Goes through std::string because comparing two const char pointers with == would compare
// addresses, not text.
bool is_boolean(const BenchField& field) {
    return std::string(field.type) == "boolean";
}

// Builds a single CREATE TABLE AS statement whose columns stand in the order of kFields;
// render_pages relies on that order when it reads columns by index.
void create_contacts(duck::Connection& conn) {
    std::string sql = "CREATE TABLE Contact AS SELECT ";
    for (size_t f = 0; f < std::size(kFields); ++f) {
        if (f) sql += ", ";
        // The parentheses make the cast cover the whole expression, since :: binds tighter than
        // ||. Casting every column to VARCHAR also gives the all-NULL AssistantName a text type
        // and lets run_direct compare each field with ''.
        sql += std::string("(") + kFields[f].sql + ")::VARCHAR AS " + kFields[f].name;
    }
    // Naming the range's column i is what lets the expressions in kFields refer to the row number.
    sql += " FROM range(" + std::to_string(kContacts) + ") t(i) ORDER BY i";
    must(conn.query(sql), "create the contacts");
}

// The query's pages as Salesforce writes them, booleans as JSON booleans and NULL as null.
std::vector<std::string> render_pages(duck::Connection& conn) {
    auto rows = must(conn.query("SELECT * FROM Contact"), "read the contacts");
    const std::uint64_t count = rows.row_count();
    std::vector<std::string> pages;
    // Start runs 0, 2000, up to 198000, which makes 100 pages. An empty table would give no page
    // at all.
    for (std::uint64_t start = 0; start < count; start += kPageSize) {
        nlohmann::json records = nlohmann::json::array();
        // The upper bound is capped at the row count, so a last page that is not full would stop
        // at the final row.
        for (std::uint64_t r = start; r < std::min<std::uint64_t>(count, start + kPageSize); ++r) {
            nlohmann::json record = {{"attributes", {{"type", "Contact"}}}};
            for (size_t f = 0; f < std::size(kFields); ++f) {
                // No value means SQL NULL and becomes JSON null, while an empty string stays an
                // empty string. Phone, for instance, is '' in every third row, and the audit has
                // to treat that as unpopulated to agree with run_direct.
                auto value = rows.text(f, r);
                if (!value)
                    record[kFields[f].name] = nullptr;
                else if (is_boolean(kFields[f]))
                    record[kFields[f].name] = *value == "true";
                else
                    record[kFields[f].name] = *value;
            }
            records.push_back(std::move(record));
        }
        // Taken before the push, so it is this page's own zero-based number and the link names the
        // following one: page 0 points to page-1, page 98 to page-99, and page 99 has no link.
        const size_t index = pages.size();
        // True once no row is left after this page: at start 198000, 198000 + 2000 reaches 200000.
        const bool done = start + kPageSize >= count;
        nlohmann::json page = {{"totalSize", count}, {"done", done}, {"records", std::move(records)}};
        if (!done) page["nextRecordsUrl"] = "/services/data/v62.0/query/page-" + std::to_string(index + 1);
        // Serialising here keeps the cost of writing the JSON out of the timed audit.
        pages.push_back(page.dump());
    }
    return pages;
}

// Built from the same kFields as the records, so each described field has a member in every
// record. Only Id is marked as not updateable.
nlohmann::json contact_describe() {
    nlohmann::json fields = nlohmann::json::array();
    for (const BenchField& field : kFields)
        fields.push_back({{"name", field.name},
                          {"label", field.name},
                          {"type", field.type},
                          {"filterable", true},
                          {"sortable", true},
                          {"nillable", true},
                          {"updateable", std::string(field.name) != "Id"},
                          {"createable", true},
                          {"picklistValues", nlohmann::json::array()}});
    return {{"name", "Contact"}, {"label", "Contact"}, {"queryable", true}, {"fields", fields}};
}

// One field's counts in the form both sides are reduced to: rows with a value, different values,
// and rows holding the most frequent value.
struct Figures {
    std::uint64_t populated = 0, distinct = 0, highest = 0;
    bool operator==(const Figures&) const = default;
};

// Opening and connecting happen before the clock starts, so only the twenty queries are timed, one
// per field.
double run_direct(const std::string& file, std::map<std::string, Figures>& figures) {
    auto db = must(duck::Database::open(file, {{"threads", "4"}}), "open the file");
    auto conn = must(duck::Connection::connect(db), "connect");
    auto started = std::chrono::steady_clock::now();
    // The inner query gives one row per non-empty value with its count c, so the sum is the
    // populated count, the row count the distinct count and the maximum the highest. LeadSource
    // gives 150000, 3 and 50000. AssistantName has no groups, where SUM and MAX are NULL, hence
    // the COALESCE to 0.
    for (const BenchField& field : kFields) {
        const std::string f = field.name;
        auto result =
            must(conn.query("SELECT COALESCE(SUM(c), 0), COUNT(*), COALESCE(MAX(c), 0) FROM (SELECT " + f +
                            ", COUNT(*) AS c FROM Contact WHERE " + f + " IS NOT NULL AND " + f +
                            " <> '' GROUP BY " + f + ")"),
                 "figures");
        figures[f] = {std::stoull(result.text(0, 0).value_or("0")),
                      std::stoull(result.text(1, 0).value_or("0")),
                      std::stoull(result.text(2, 0).value_or("0"))};
    }
    return bench::seconds_since(started);
}

// Each call sets up its own fake org and connection before the clock starts. The figures are
// overwritten by field name, so the map holds the latest round.
double run_audit(const std::vector<std::string>& pages, const DbHandle& db, const std::string& connection,
                 std::map<std::string, Figures>& figures) {
    testing::FakeSalesforceOrg fake;
    fake.set_query_pages(pages);
    fake.set_describe("Contact", contact_describe());
    SalesforceEnv env = testing::connect_fake_org(fake, db, connection);
    AdminOrg org = connected_admin_org(env, db, connection);
    if (std::getenv("BENCH_VERBOSE")) {
        // The capture copies the original function before the assignment replaces it; calling
        // org.run_soql inside the wrapper instead would call the wrapper itself without end.
        org.run_soql = [inner = org.run_soql](const std::string& soql) {
            auto one = std::chrono::steady_clock::now();
            auto result = inner(soql);
            std::printf("    query over HTTP %.1f ms\n", bench::seconds_since(one) * 1000);
            return result;
        };
    }
    auto started = std::chrono::steady_clock::now();
    auto result = must(analyse_field_population(org, "Contact", kContacts), "the audit");
    const double seconds = bench::seconds_since(started);
    // A run that read too few records would look fast, so it ends the benchmark instead of being
    // timed.
    if (result.sample_size != kContacts || result.fields.size() != std::size(kFields))
        fail("the audit", "sampled " + std::to_string(result.sample_size) + " records");
    for (const FieldPopulation& field : result.fields) {
        // Turns the percentage back into a count, rounding to nearest by adding 0.5 before the
        // cast truncates. A share of 33.3 over 150000 populated rows gives 49950, where the true
        // count may be 50000.
        const std::uint64_t highest =
            static_cast<std::uint64_t>(field.dominant_pct * field.populated_count / 100.0 + 0.5);
        figures[field.name] = {field.populated_count, field.distinct_count, highest};
    }
    return seconds;
}

}  // namespace

int main() {
    // Declared first so that it is destroyed last, after the database handles that use files in
    // the folder.
    testing::TempDir dir;
    const std::string file = (dir / "contacts.duckdb").string();
    std::vector<std::string> pages;
    {
        // This block closes the generating database before the rounds begin, so run_direct opens
        // the file afresh; only the rendered pages outlive it.
        auto started = std::chrono::steady_clock::now();
        auto db = must(duck::Database::open(file, {{"threads", "4"}}), "create the file");
        auto conn = must(duck::Connection::connect(db), "connect");
        create_contacts(conn);
        pages = render_pages(conn);
        size_t bytes = 0;
        for (const std::string& page : pages)
            bytes += page.size();
        std::printf("org: %zu contacts of %zu fields, %zu pages (%.1f MB) rendered in %.2f s\n", kContacts,
                    std::size(kFields), pages.size(), bytes / 1e6, bench::seconds_since(started));
    }
    DbHandle db = bench::open_bench_database(dir.path());
    constexpr int kRounds = 3;
    double ours = 1e9, direct = 1e9;
    std::map<std::string, Figures> audit_figures, duck_figures;
    for (int round = 0; round < kRounds; ++round) {
        // Each round connects under its own name, pop0 to pop2, because all rounds share one
        // application database.
        ours = std::min(ours, run_audit(pages, db, "pop" + std::to_string(round), audit_figures));
        direct = std::min(direct, run_direct(file, duck_figures));
    }
    for (const auto& [name, figures] : duck_figures) {
        // A name the audit did not report yields zeros here, which shows up as a mismatch wherever
        // DuckDB counted something. The tolerance below for the highest count is 151 when 150000
        // rows are populated; the larger is reduced by the smaller because the counts are
        // unsigned.
        const Figures& mine = audit_figures[name];
        // The most frequent count is read back from a rounded share, so it may differ by rounding alone.
        if (mine.populated != figures.populated || mine.distinct != figures.distinct ||
            std::max(mine.highest, figures.highest) - std::min(mine.highest, figures.highest) >
                figures.populated / 1000 + 1)
            fail("figures", name + " differ: populated " + std::to_string(mine.populated) + " vs " +
                                std::to_string(figures.populated) + ", distinct " +
                                std::to_string(mine.distinct) + " vs " + std::to_string(figures.distinct));
    }
    // Reached only when the figures agree. The targets are printed for the reader and do not
    // affect the exit code.
    std::printf(
        "field population: audit over HTTP %.1f ms (target < 2000 ms), DuckDB direct %.1f ms (best of %d): "
        "%.2fx (target <= 10x)\n",
        ours * 1000, direct * 1000, kRounds, ours / direct);
    return 0;
}
