// A fake Salesforce org on 127.0.0.1 (a port the system picks), for tests and benchmarks that exercise
// the REST client over real HTTP.
//
// Endpoints, under instance_url():
//   POST  /services/oauth2/token                 refresh_token (and authorization_code) grants: issues
//                                                "access-<n>" tokens, accepted from then on
//   GET   /services/oauth2/userinfo              bearer; set_userinfo()
//   GET   /services/data/                        versions list, no authentication; set_versions()
//   GET   /services/data/v62.0/                  bearer; the resource map
//   GET   /services/data/v62.0/query?q=...       bearer; set_query_records() (paged) or set_query_pages()
//   GET   /services/data/v62.0/query/<locator>   bearer; the following pages (or set_query_handler())
//   GET   /services/data/v62.0/sobjects/         bearer; set_sobjects()
//   GET   /services/data/v62.0/sobjects/X/describe/  bearer; set_describe(), 404 for unknown objects
//   GET   /services/data/v62.0/limits/           bearer; set_limits()
//   POST|PATCH /services/data/v62.0/composite/sobjects/  bearer; one success per record (ids "001FAKE..."
//                                                for creates, the record's Id for updates) unless
//                                                reject_composite_records() refuses it, or its reply
//                                                lost after saving (lose_composite_reply()); with
//                                                check_write_types(), values typed as the REST API
//                                                types them
// Bearer endpoints answer 401 with Salesforce's INVALID_SESSION_ID body unless the token was accepted
// (accept_access_token() or issued by the token endpoint).
//
// Scripting: script(method, path, n, reply) answers the n-th request (1-based, counted per method and
// path) with a fixed reply instead of the default, bypassing the token check; a reply may carry a delay
// (slow or hanging servers; the delay is cut short when the fake is destroyed). on(method, path, handler)
// replaces a route's default answer. Every request is recorded (requests(), count()).
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace quorvel::testing {

// Where the fake org answers SOQL queries.
inline const std::string kQueryPath = "/services/data/v62.0/query";

struct FakeReply {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::chrono::milliseconds delay{0};
    // After the delay, the connection is closed before the reply's body: the client gets no usable reply.
    bool drop = false;
};

// A reply with `body` as its JSON.
FakeReply json_reply(int status, const nlohmann::json& body);

// The token endpoint's grant of `access_token` on `instance_url`.
FakeReply token_grant_reply(const std::string& access_token, const std::string& instance_url);

struct RecordedRequest {
    std::string method;
    std::string path;                           // decoded path, without the query
    std::string target;                         // path and query exactly as sent
    std::map<std::string, std::string> params;  // decoded query or form fields
    std::multimap<std::string, std::string> headers;
    std::string body;

    std::string header(const std::string& name) const;  // "" when absent
    std::string bearer_token() const;                   // the token after "Bearer ", "" when none
};

class FakeSalesforceOrg {
  public:
    using Handler = std::function<FakeReply(const RecordedRequest&)>;

    FakeSalesforceOrg();
    ~FakeSalesforceOrg();
    FakeSalesforceOrg(const FakeSalesforceOrg&) = delete;
    FakeSalesforceOrg& operator=(const FakeSalesforceOrg&) = delete;

    std::string instance_url() const;  // "http://127.0.0.1:<port>"
    int port() const { return port_; }

    // Tokens.
    void accept_access_token(const std::string& token);
    void reject_access_token(const std::string& token);
    // When set, refresh grants succeed only with these refresh tokens (else any is accepted); others get
    // 400 {"error":"invalid_grant"}.
    void accept_only_refresh_tokens(std::set<std::string> tokens);
    // Each successful grant also hands out a new refresh token "refresh-<n>".
    void set_rotate_refresh_tokens(bool rotate);
    // Extra members of each token reply (for example "expires_in"); "issued_at" is now in milliseconds.
    void set_token_reply_extra(nlohmann::json extra);
    std::string last_issued_access_token() const;

    // Data.
    void set_versions(nlohmann::json versions);
    void set_userinfo(nlohmann::json info);
    // Records answered to any query, in pages of page_size with "totalSize" the record count.
    void set_query_records(std::vector<nlohmann::json> records, size_t page_size = 2000);
    // Exact pages: the query answers pages[0]; "/services/data/v62.0/query/page-<i>" answers pages[i].
    void set_query_pages(std::vector<std::string> pages);
    void set_describe(const std::string& object_name, nlohmann::json describe);
    void set_sobjects(nlohmann::json global_describe);
    void set_limits(nlohmann::json limits);
    // Answers GET .../query?q= and .../query/<locator> with `handler` (after the token check) instead of
    // the records or pages above; for orgs that evaluate the query, such as the DuckDB-backed one.
    void set_query_handler(Handler handler);

    // Records received by the composite endpoint, in arrival order.
    std::vector<nlohmann::json> composite_records() const;
    // The composite endpoint rejects each record for which `errors` gives a value: that record's reply is
    // {"id": null, "success": false, "errors": <the value>}.
    using CompositeRejection = std::function<std::optional<nlohmann::json>(const nlohmann::json& record)>;
    void reject_composite_records(CompositeRejection errors);
    // From now on the composite endpoint reads each record against the describe of its object
    // (set_describe) as the REST API does: a value its field's type cannot take (a date other than
    // "YYYY-MM-DD", a date-time or time that is not ISO, a number or a boolean that is none) refuses the
    // whole request with 400 JSON_PARSER_ERROR, and so does a name that is no field of the object (400
    // INVALID_FIELD); a reference that is no record id refuses its record alone (MALFORMED_ID), and so
    // does a field that cannot be written (INVALID_FIELD_FOR_INSERT_UPDATE).
    void check_write_types(bool check);
    // The n-th composite request of `method` (1-based) is saved as any other, then its reply is held for
    // `delay` (cut short when the fake is destroyed) and dropped with the connection: Salesforce wrote the
    // records and the client never heard. A delay beyond the client's timeout is a write that times out.
    void lose_composite_reply(const std::string& method, size_t nth,
                              std::chrono::milliseconds delay = std::chrono::milliseconds(0));

    // The org's own clock: this machine's plus `offset`. Every reply carries it as its `Date` header
    // unless `send_date` is off (an org behind something that strips it).
    void set_clock_offset(std::chrono::seconds offset);
    void set_date_header(bool send_date);
    std::int64_t org_now() const;  // Unix seconds on the org's clock

    // Scripting.
    void script(const std::string& method, const std::string& path, size_t nth, FakeReply reply);
    void on(const std::string& method, const std::string& path, Handler handler);
    // Headers added to every reply of `method` and `path` (for example "Retry-After").
    void add_reply_headers(const std::string& method, const std::string& path,
                           std::vector<std::pair<std::string, std::string>> headers);

    std::vector<RecordedRequest> requests() const;
    size_t count(const std::string& method, const std::string& path) const;
    // Waits up to a few seconds for `count` requests of `method` and `path`; whether they came.
    bool wait_for_count(const std::string& method, const std::string& path, size_t count) const;

  private:
    FakeReply handle(const RecordedRequest& request);
    FakeReply default_reply(const RecordedRequest& request);
    FakeReply token_reply(const RecordedRequest& request);
    FakeReply composite_reply(const RecordedRequest& request);
    bool authorised(const RecordedRequest& request) const;
    void wait(std::chrono::milliseconds delay);

    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;

    mutable std::mutex mutex_;
    std::condition_variable stopping_cv_;
    bool stopping_ = false;
    std::vector<RecordedRequest> requests_;
    std::map<std::pair<std::string, std::string>, size_t> counts_;
    std::map<std::tuple<std::string, std::string, size_t>, FakeReply> scripted_;
    std::map<std::pair<std::string, std::string>, Handler> handlers_;
    std::map<std::pair<std::string, std::string>, std::vector<std::pair<std::string, std::string>>>
        reply_headers_;
    Handler query_handler_;
    std::set<std::string> accepted_tokens_;
    std::optional<std::set<std::string>> accepted_refresh_;
    bool rotate_refresh_ = false;
    nlohmann::json token_extra_ = nlohmann::json::object();
    size_t issued_ = 0;
    std::string last_issued_;
    nlohmann::json versions_;
    nlohmann::json userinfo_;
    std::vector<nlohmann::json> query_records_;
    size_t page_size_ = 2000;
    std::optional<std::vector<std::string>> query_pages_;
    std::map<std::string, nlohmann::json> describes_;
    nlohmann::json sobjects_;
    nlohmann::json limits_;
    std::vector<nlohmann::json> composite_records_;
    CompositeRejection composite_rejection_;
    bool check_write_types_ = false;
    std::map<std::pair<std::string, size_t>, std::chrono::milliseconds> lost_replies_;
    size_t created_ = 0;
    std::chrono::seconds clock_offset_{0};
    bool send_date_ = true;
};

}  // namespace quorvel::testing
