// SOQL, describe, object list, composite writes and limits over the REST API.
#include "salesforce/rest_api.h"

#include "core/ascii_case.h"
#include "core/http.h"
#include "salesforce/api_versions.h"
#include "salesforce/auth.h"
#include "salesforce/demo_hooks.h"
#include "salesforce/records_json.h"
#include "salesforce/reply_words.h"
#include "salesforce/soql_pages.h"

#include <algorithm>
#include <cctype>
#include <memory>

namespace quorvel {

namespace {

bool is_demo(const std::string& connection_id) {
    return connection_id == demo_hooks::kDemoConnectionId;
}

bool is_success(int status) {
    return status >= 200 && status <= 299;
}

AppError api_error(std::string message) {
    return make_app_error_owned(codes::kApi, std::move(message));
}

Result<HttpResponse> get(const SalesforceEnv& env, ConnectionAuth& auth, const std::string& label,
                         const std::string& url) {
    return send_authorized(env, auth, label,
                           [&](const std::string& token) { return make_json_request("GET", url, token); });
}

// Passes every request on and remembers whether the last one to `url` may have reached the org without
// a reply coming back: a write whose reply was lost may have been made, one that never connected was not.
// Token calls in between are not its concern.
class LostReplyWatch final : public HttpClient {
  public:
    LostReplyWatch(std::shared_ptr<HttpClient> inner, std::string url)
        : inner_(std::move(inner)), url_(std::move(url)) {}
    Result<HttpResponse> send(const HttpRequest& request) override {
        HttpOutcome outcome = inner_->exchange(request);
        if (is_watched(request.url)) {
            lost_ = !outcome.response && may_have_been_sent(outcome.failure);
            unreached_ = !outcome.response && !lost_;
            kind_ = outcome.failure.kind;
        }
        if (!outcome.response) return std::move(outcome.failure.error);
        return std::move(*outcome.response);
    }
    bool lost() const { return lost_; }
    // The last request to `url` got no reply and cannot have reached the org.
    bool unreached() const { return unreached_; }
    HttpFailureKind kind() const { return kind_; }

  private:
    // The same address, also once a token refresh has moved the org to another host: the path from
    // "/services/" on is what names the endpoint.
    bool is_watched(const std::string& url) const {
        if (url == url_) return true;
        const auto at = url.find("/services/"), watched_at = url_.find("/services/");
        return at != std::string::npos && watched_at != std::string::npos &&
               std::string_view(url).substr(at) == std::string_view(url_).substr(watched_at);
    }

    std::shared_ptr<HttpClient> inner_;
    std::string url_;
    bool lost_ = false;
    bool unreached_ = false;
    HttpFailureKind kind_ = HttpFailureKind::other;
};

// Why a write's answer was lost, in the app's words; the transport's own text goes to the diagnostics log.
AppError lost_answer(const SalesforceEnv& env, HttpFailureKind kind, const AppError& transport) {
    if (env.diagnostics) env.diagnostics("Composite write: no usable answer: " + transport.message);
    const char* words = kind == HttpFailureKind::timeout
                            ? "Salesforce's answer did not come in time"
                            : "the connection to Salesforce broke before its answer came";
    return make_app_error(codes::kApi, words);
}

// A reply that says nothing of what the org did with a write: a server error (Salesforce's own, or a
// proxy's standing in for it) or a page that is no Salesforce answer at all (a gateway's HTML).
bool says_nothing_of_write(const HttpResponse& response) {
    if (response.status >= 500) return true;
    const std::string type = ascii_lowered(response.header("Content-Type").value_or(""));
    return type.find("text/html") != std::string::npos;
}

}  // namespace

bool is_api_name(std::string_view name) {
    if (name.empty()) return false;
    for (unsigned char c : name)
        if (!(std::isalnum(c) && c < 0x80) && c != '_') return false;
    return true;
}

Result<SoqlResult> run_soql(const SalesforceEnv& env, const DbHandle& db, const std::string& connection_id,
                            const std::string& soql) {
    // The built-in demo org answers locally while its row is there, before any token lookup, on the
    // env's clock.
    if (is_demo(connection_id)) {
        QV_TRY_STATUS(demo_hooks::sample_data_present(db));
        return env.now ? demo_hooks::run_soql(soql, env.now) : demo_hooks::run_soql(soql);
    }

    // Pages are parsed with simdjson and each record becomes a tree once, as the page arrives.
    SoqlResult result;
    QV_TRY_STATUS(run_soql_pages(
        env, db, connection_id, soql, [&](simdjson::dom::array records, std::uint64_t total_size) {
            result.total_size = total_size;
            if (result.records.empty())
                result.records.reserve(
                    static_cast<std::size_t>(std::min<std::uint64_t>(total_size, 1'000'000)));
            for (simdjson::dom::element record : records)
                result.records.push_back(to_record_json(record));
            return ok_status();
        }));
    return result;
}

Result<SoqlResult> run_soql(const DbHandle& db, const std::string& connection_id, const std::string& soql) {
    if (is_demo(connection_id)) {
        QV_TRY_STATUS(demo_hooks::sample_data_present(db));
        return demo_hooks::run_soql(soql);
    }
    return run_soql(default_salesforce_env(), db, connection_id, soql);
}

Result<DescribeResponse> describe_sobject(const SalesforceEnv& env, const DbHandle& db,
                                          const std::string& connection_id, const std::string& object_name) {
    if (is_demo(connection_id)) {
        QV_TRY_STATUS(demo_hooks::sample_data_present(db));
        return demo_hooks::describe_sobject(object_name);
    }

    if (!is_api_name(object_name))
        return make_app_error_owned(codes::kValidation, "\"" + object_name +
                                                            "\" is not an object API name (letters, digits "
                                                            "and underscores only).");
    QV_TRY_ASSIGN(ConnectionAuth auth, get_valid_token(env, db, connection_id));
    std::string url = api_base_url(auth.instance_url) + "/sobjects/" + object_name + "/describe/";
    QV_TRY_ASSIGN(HttpResponse response, get(env, auth, "Describe", url));
    if (!is_success(response.status)) {
        if (auto unserved = unserved_version(env, auth, response)) return *std::move(unserved);
        return reply_failure(env, "Describe failed: ", response, false);
    }
    auto describe = parse_describe_response(response.body);
    if (!describe.ok()) return api_error("Describe parse failed: " + describe.error().message);
    return describe;
}

Result<DescribeResponse> describe_sobject(const DbHandle& db, const std::string& connection_id,
                                          const std::string& object_name) {
    if (is_demo(connection_id)) {
        QV_TRY_STATUS(demo_hooks::sample_data_present(db));
        return demo_hooks::describe_sobject(object_name);
    }
    return describe_sobject(default_salesforce_env(), db, connection_id, object_name);
}

Result<std::vector<SObjectListItem>> list_sobjects(const SalesforceEnv& env, const DbHandle& db,
                                                   const std::string& connection_id) {
    if (is_demo(connection_id)) {
        QV_TRY_STATUS(demo_hooks::sample_data_present(db));
        return demo_hooks::list_sobjects();
    }

    QV_TRY_ASSIGN(ConnectionAuth auth, get_valid_token(env, db, connection_id));
    std::string url = api_base_url(auth.instance_url) + "/sobjects/";
    QV_TRY_ASSIGN(HttpResponse response, get(env, auth, "List objects", url));
    if (!is_success(response.status)) {
        if (auto unserved = unserved_version(env, auth, response)) return *std::move(unserved);
        return reply_failure(env, "List objects failed: ", response, false);
    }
    auto reply = parse_global_describe_response(response.body);
    if (!reply.ok()) return api_error("Global describe parse failed: " + reply.error().message);
    std::vector<SObjectListItem> kept;
    for (auto& item : reply->sobjects)
        if (item.queryable) kept.push_back(std::move(item));
    return kept;
}

Result<std::vector<SObjectListItem>> list_sobjects(const DbHandle& db, const std::string& connection_id) {
    if (is_demo(connection_id)) {
        QV_TRY_STATUS(demo_hooks::sample_data_present(db));
        return demo_hooks::list_sobjects();
    }
    return list_sobjects(default_salesforce_env(), db, connection_id);
}

CompositeWriteOutcome composite_write(const SalesforceEnv& env, const DbHandle& db,
                                      const std::string& connection_id, const std::string& object_name,
                                      std::vector<RecordJson> records, bool update) {
    CompositeWriteOutcome outcome;
    if (records.empty()) return outcome;
    if (is_demo(connection_id)) {
        if (Status present = demo_hooks::sample_data_present(db); !present.ok()) {
            outcome.error = std::move(present).error();
            return outcome;
        }
        if (env.demo_write_observer) env.demo_write_observer(object_name, records, update);
        auto demo = demo_hooks::composite_write(object_name, std::move(records), update);
        if (demo.ok())
            outcome.results = std::move(demo).value();
        else
            outcome.error = std::move(demo).error();
        return outcome;
    }

    auto auth = get_valid_token(env, db, connection_id);
    if (!auth.ok()) {
        outcome.error = std::move(auth).error();
        return outcome;
    }
    const std::string url = api_base_url(auth->instance_url) + "/composite/sobjects/";
    auto watch = std::make_shared<LostReplyWatch>(env.http, url);
    SalesforceEnv watched = env;
    watched.http = watch;
    const char* method = update ? "PATCH" : "POST";
    const char* word = update ? "update" : "create";
    for (auto& record : records) {
        if (!record.is_object()) {
            outcome.error =
                make_app_error(codes::kValidation, "Every record to write must be a JSON object.");
            return outcome;
        }
        record["attributes"] = RecordJson{{"type", object_name}};
    }

    for (size_t start = 0; start < records.size(); start += kCompositeChunkSize) {
        size_t end = std::min(records.size(), start + kCompositeChunkSize);
        // Byte order of member names puts "allOrNone" before "records", as the endpoint expects.
        RecordJson body;
        body["allOrNone"] = false;
        RecordJson chunk = RecordJson::array();
        for (size_t i = start; i < end; ++i)
            chunk.push_back(std::move(records[i]));
        body["records"] = std::move(chunk);
        const std::string text = body.dump();

        auto response = send_authorized(watched, *auth, "Composite", [&](const std::string& token) {
            return make_json_request(method, url, token, text);
        });
        if (!response.ok()) {
            outcome.error = std::move(response).error();
            if (watch->lost()) {
                outcome.error = lost_answer(env, watch->kind(), *outcome.error);
                outcome.unconfirmed = end - start;
            } else if (watch->unreached() && outcome.error->code == codes::kApi) {
                if (env.diagnostics) env.diagnostics("Composite write: not sent: " + outcome.error->message);
                outcome.error =
                    make_app_error(codes::kApi, "Salesforce could not be reached, so nothing was sent");
            }
            return outcome;
        }
        if (!is_success(response->status) && says_nothing_of_write(*response)) {
            (void)reply_failure(env, "Composite write: ", *response, false);
            outcome.error =
                make_app_error_owned(codes::kApi, "the answer was " + status_text(response->status) +
                                                      ", which does not tell what Salesforce saved");
            outcome.unconfirmed = end - start;
            return outcome;
        }
        if (!is_success(response->status)) {
            if (auto unserved = unserved_version(env, *auth, *response)) {
                outcome.error = std::move(unserved);
                return outcome;
            }
            outcome.error = reply_failure(
                env, std::string("Composite ") + word + " failed (" + status_text(response->status) + "): ",
                *response, true);
            return outcome;
        }
        auto results = parse_composite_results(response->body);
        // A success status whose results cannot be used says nothing of what was written.
        if (!results.ok()) {
            if (env.diagnostics)
                env.diagnostics("Composite response parse failed: " + results.error().message);
            outcome.error = api_error("Salesforce's answer could not be read");
            outcome.unconfirmed = end - start;
            return outcome;
        }
        // Results are paired with records by position, so a reply of another length cannot be used.
        if (results->size() != end - start) {
            outcome.error =
                api_error("Composite " + std::string(word) + " returned " + std::to_string(results->size()) +
                          " results for " + std::to_string(end - start) + " records");
            outcome.unconfirmed = end - start;
            return outcome;
        }
        for (auto& result : *results)
            outcome.results.push_back(std::move(result));
    }
    return outcome;
}

CompositeWriteOutcome composite_write(const DbHandle& db, const std::string& connection_id,
                                      const std::string& object_name, std::vector<RecordJson> records,
                                      bool update) {
    return composite_write(default_salesforce_env(), db, connection_id, object_name, std::move(records),
                           update);
}

Result<std::optional<DailyApiLimits>> fetch_daily_api_limits(const SalesforceEnv& env, const DbHandle& db,
                                                             const std::string& connection_id) {
    if (is_demo(connection_id)) {
        QV_TRY_ASSIGN(DailyApiLimits limits, demo_hooks::daily_api_limits());
        return std::optional<DailyApiLimits>(limits);
    }
    QV_TRY_ASSIGN(ConnectionAuth auth, get_valid_token(env, db, connection_id));
    QV_TRY_ASSIGN(HttpResponse response,
                  get(env, auth, "Limits", api_base_url(auth.instance_url) + "/limits/"));
    if (!is_success(response.status)) {
        if (auto unserved = unserved_version(env, auth, response)) return *std::move(unserved);
        return reply_failure(env, "Limits failed: ", response, false);
    }
    auto limits = parse_limits_response(response.body);
    if (!limits.ok()) return api_error("Limits parse failed: " + limits.error().message);
    return limits;
}

}  // namespace quorvel
