// The SOQL page loop over simdjson.
#include "salesforce/soql_pages.h"

#include "core/http.h"
#include "salesforce/api_versions.h"
#include "salesforce/auth.h"
#include "salesforce/demo_hooks.h"
#include "salesforce/reply_words.h"

#include <future>
#include <string_view>

namespace quorvel {

namespace {

namespace dom = simdjson::dom;

AppError parse_failure(const std::string& why) {
    return make_app_error_owned(codes::kApi, "SOQL response parse failed: " + why);
}

struct Page {
    std::uint64_t total_size = 0;
    bool done = false;
    std::optional<std::string> next_records_url;
    dom::array records;
};

// The members run_soql's reader requires: "totalSize" and "done", "records" a list, "nextRecordsUrl" a
// text when given.
Result<Page> read_page(dom::element root) {
    dom::object object;
    if (root.get_object().get(object) != simdjson::SUCCESS)
        return parse_failure("invalid type: expected struct SoqlResponse");
    Page page;
    dom::element value;
    if (object["totalSize"].get(value) != simdjson::SUCCESS)
        return parse_failure("missing field `totalSize`");
    if (value.get_uint64().get(page.total_size) != simdjson::SUCCESS)
        return parse_failure("invalid type for `totalSize`: expected u64");
    if (object["done"].get(value) != simdjson::SUCCESS) return parse_failure("missing field `done`");
    if (value.get_bool().get(page.done) != simdjson::SUCCESS)
        return parse_failure("invalid type for `done`: expected a boolean");
    if (object["records"].get(value) != simdjson::SUCCESS) return parse_failure("missing field `records`");
    if (value.get_array().get(page.records) != simdjson::SUCCESS)
        return parse_failure("invalid type for `records`: expected a sequence");
    if (object["nextRecordsUrl"].get(value) == simdjson::SUCCESS && !value.is_null()) {
        std::string_view next;
        if (value.get_string().get(next) != simdjson::SUCCESS)
            return parse_failure("invalid type for `nextRecordsUrl`: expected a string");
        page.next_records_url = std::string(next);
    }
    return page;
}

// The next page's address as the start of a page names it. Salesforce writes "nextRecordsUrl" ahead of
// "records", so the next page can be on its way while this one is parsed and flattened. Only a guess: it
// is used when the parsed page names the same address, and it keeps to the org's query API.
std::optional<std::string> early_next_url(std::string_view body) {
    const std::size_t records = body.find("\"records\"");
    if (records == std::string_view::npos) return std::nullopt;
    const std::string_view head = body.substr(0, records);
    if (head.find("\"done\":true") != std::string_view::npos) return std::nullopt;
    constexpr std::string_view kKey = "\"nextRecordsUrl\"";
    const std::size_t key = head.find(kKey);
    if (key == std::string_view::npos) return std::nullopt;
    std::size_t at = head.find_first_not_of(" \t\r\n", key + kKey.size());
    if (at == std::string_view::npos || head[at] != ':') return std::nullopt;
    at = head.find_first_not_of(" \t\r\n", at + 1);
    if (at == std::string_view::npos || head[at] != '"') return std::nullopt;
    const std::size_t end = head.find('"', at + 1);
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view next = head.substr(at + 1, end - at - 1);
    if (next.find('\\') != std::string_view::npos || next.rfind("/services/data/", 0) != 0)
        return std::nullopt;
    return std::string(next);
}

Status demo_pages(const std::string& soql, const SoqlPageSink& sink, const SoqlTotalCheck& check_total) {
    QV_TRY_ASSIGN(SoqlResult result, demo_hooks::run_soql(soql));
    if (check_total) QV_TRY_STATUS(check_total(result.total_size));
    const std::string text = nlohmann::json(std::move(result.records)).dump();
    dom::parser parser;
    dom::element root;
    if (parser.parse(text).get(root) != simdjson::SUCCESS) return parse_failure("the demo records");
    return sink(root.get_array().value_unsafe(), result.total_size);
}

}  // namespace

Status run_soql_pages(const SalesforceEnv& env, const DbHandle& db, const std::string& connection_id,
                      const std::string& soql, const SoqlPageSink& sink, const SoqlTotalCheck& check_total) {
    if (connection_id == demo_hooks::kDemoConnectionId) {
        QV_TRY_STATUS(demo_hooks::sample_data_present(db));
        return demo_pages(soql, sink, check_total);
    }

    QV_TRY_ASSIGN(ConnectionAuth auth, get_valid_token(env, db, connection_id));
    std::string url = api_base_url(auth.instance_url) + "/query?q=" + form_urlencode(soql);
    std::uint64_t total_size = 0;
    bool first = true;
    dom::parser parser;
    // The page asked for ahead of time, on its own thread, with the token of that moment; a 401 it met is
    // handled here as send_authorized would have. Joined before this function returns.
    std::string ahead_url;
    std::future<Result<HttpResponse>> ahead;
    for (;;) {
        auto build = [&](const std::string& token) { return make_json_request("GET", url, token); };
        auto send = [&]() -> Result<HttpResponse> {
            if (!ahead.valid()) return send_authorized(env, auth, "SOQL", build);
            Result<HttpResponse> early = ahead.get();
            if (ahead_url != url) return send_authorized(env, auth, "SOQL", build);
            return continue_authorized(env, auth, "SOQL", build, std::move(early));
        };
        QV_TRY_ASSIGN(HttpResponse response, send());
        if (response.status < 200 || response.status > 299) {
            if (auto unserved = first ? unserved_version(env, auth, response) : std::nullopt)
                return *std::move(unserved);
            return reply_failure(env, "SOQL failed (" + status_text(response.status) + "): ", response, true);
        }
        auto ask_ahead = [&] {
            auto next = early_next_url(response.body);
            if (!next) return;
            ahead_url = trim_trailing_slashes(auth.instance_url) + *next;
            ahead = std::async(
                std::launch::async,
                [http = env.http, request = make_json_request("GET", ahead_url, auth.access_token)] {
                    // The padding simdjson reads past the end is made here, not copied on the parsing thread.
                    Result<HttpResponse> reply = http->send(request);
                    if (reply.ok()) reply->body.reserve(reply->body.size() + simdjson::SIMDJSON_PADDING);
                    return reply;
                });
        };
        // A first page that a check may refuse is read before anything more is asked for.
        const bool checked_first = first && check_total;
        if (!checked_first) ask_ahead();
        dom::element root;
        if (auto error = parser.parse(response.body).get(root); error != simdjson::SUCCESS) {
            if (error != simdjson::NUMBER_ERROR) return parse_failure(simdjson::error_message(error));
            // simdjson refuses integers beyond 64 bits, which nlohmann reads as doubles: such a page is
            // read by nlohmann and written again, its big integers now in a double's text.
            auto tree = nlohmann::ordered_json::parse(response.body, nullptr, false);
            if (tree.is_discarded()) return parse_failure(simdjson::error_message(error));
            response.body = tree.dump();
            if (auto again = parser.parse(response.body).get(root); again != simdjson::SUCCESS)
                return parse_failure(simdjson::error_message(again));
        }
        QV_TRY_ASSIGN(Page page, read_page(root));
        if (first) total_size = page.total_size;
        first = false;
        if (checked_first) {
            QV_TRY_STATUS(check_total(total_size));
            ask_ahead();
        }
        QV_TRY_STATUS(sink(page.records, total_size));
        response = {};
        if (!page.next_records_url || page.done) break;
        // The next page must stay on the org's query API: never follow a locator elsewhere.
        const std::string& next = *page.next_records_url;
        if (next.rfind("/services/data/", 0) != 0)
            return make_app_error(codes::kValidation,
                                  "Salesforce returned a next-page address outside \"/services/data/\"; the "
                                  "query was stopped.");
        url = trim_trailing_slashes(auth.instance_url) + next;
    }
    return ok_status();
}

}  // namespace quorvel
