// The loopback fake Salesforce org.
#include "support/fake_salesforce.h"

#include "support/rest_write_types.h"

#include <httplib.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <thread>

namespace quorvel::testing {

FakeReply json_reply(int status, const nlohmann::json& body) {
    return FakeReply{status, body.dump(), "application/json", {}};
}

FakeReply token_grant_reply(const std::string& access_token, const std::string& instance_url) {
    return json_reply(200, {{"access_token", access_token},
                            {"instance_url", instance_url},
                            {"id", "x"},
                            {"token_type", "Bearer"}});
}

namespace {

constexpr const char* kBase = "/services/data/v62.0";

FakeReply invalid_session() {
    return json_reply(401, nlohmann::json::array({{{"message", "Session expired or invalid"},
                                                   {"errorCode", "INVALID_SESSION_ID"}}}));
}

std::string lower(std::string text) {
    for (auto& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// "Sun, 06 Nov 1994 08:49:37 GMT".
std::string http_date(std::int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm parts{};
    gmtime_r(&t, &parts);
    static const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char text[40];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[parts.tm_wday],
                  parts.tm_mday, kMonths[parts.tm_mon], parts.tm_year + 1900, parts.tm_hour, parts.tm_min,
                  parts.tm_sec);
    return text;
}

int64_t now_millis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

std::string RecordedRequest::header(const std::string& name) const {
    for (const auto& [key, value] : headers)
        if (lower(key) == lower(name)) return value;
    return {};
}

std::string RecordedRequest::bearer_token() const {
    std::string value = header("Authorization");
    if (value.rfind("Bearer ", 0) != 0) return {};
    return value.substr(7);
}

FakeSalesforceOrg::FakeSalesforceOrg() : server_(std::make_unique<httplib::Server>()) {
    versions_ = nlohmann::json::array(
        {{{"label", "Winter '25"}, {"url", "/services/data/v62.0"}, {"version", "62.0"}}});
    userinfo_ = {
        {"preferred_username", "user@example.com"}, {"email", "user@example.com"}, {"name", "Fake User"}};
    sobjects_ = {{"encoding", "UTF-8"},
                 {"sobjects",
                  nlohmann::json::array({{{"name", "Account"}, {"label", "Account"}, {"queryable", true}},
                                         {{"name", "Contact"}, {"label", "Contact"}, {"queryable", true}}})}};
    limits_ = {{"DailyApiRequests", {{"Max", 15000}, {"Remaining", 14000}}}};

    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
        RecordedRequest request;
        request.method = req.method;
        request.path = req.path;
        request.target = req.target;
        for (const auto& [key, value] : req.params)
            request.params[key] = value;
        for (const auto& [key, value] : req.headers)
            request.headers.emplace(key, value);
        request.body = req.body;
        if (req.get_header_value("Content-Type") == "application/x-www-form-urlencoded") {
            httplib::Params form;
            httplib::detail::parse_query_text(req.body, form);
            for (const auto& [key, value] : form)
                request.params[key] = value;
        }
        FakeReply reply = handle(request);
        if (reply.delay.count() > 0) wait(reply.delay);
        res.status = reply.status;
        bool send_date = false;
        {
            std::lock_guard lock(mutex_);
            auto extra = reply_headers_.find({request.method, request.path});
            if (extra != reply_headers_.end())
                for (const auto& [name, value] : extra->second)
                    res.set_header(name, value);
            send_date = send_date_;
        }
        if (send_date) res.set_header("Date", http_date(org_now()));
        if (reply.drop) {
            // The status line and headers go out, then the connection closes where the body should be.
            res.set_content_provider(reply.body.size() + 1, reply.content_type.c_str(),
                                     [](size_t, size_t, httplib::DataSink&) { return false; });
            return;
        }
        res.set_content(reply.body, reply.content_type.c_str());
    };
    server_->Get(".*", handler);
    server_->Post(".*", handler);
    server_->Patch(".*", handler);
    server_->Put(".*", handler);
    server_->Delete(".*", handler);
    // Replies go out as they are written, as a production server sends them on a kept-alive connection:
    // otherwise a reply written in two pieces waits for the client's delayed acknowledgement.
    server_->set_tcp_nodelay(true);
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("fake Salesforce org could not bind a loopback port");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void FakeSalesforceOrg::set_clock_offset(std::chrono::seconds offset) {
    std::lock_guard lock(mutex_);
    clock_offset_ = offset;
}

void FakeSalesforceOrg::set_date_header(bool send_date) {
    std::lock_guard lock(mutex_);
    send_date_ = send_date;
}

std::int64_t FakeSalesforceOrg::org_now() const {
    std::chrono::seconds offset;
    {
        std::lock_guard lock(mutex_);
        offset = clock_offset_;
    }
    return std::chrono::duration_cast<std::chrono::seconds>(
               (std::chrono::system_clock::now() + offset).time_since_epoch())
        .count();
}

FakeSalesforceOrg::~FakeSalesforceOrg() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stopping_cv_.notify_all();
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

void FakeSalesforceOrg::wait(std::chrono::milliseconds delay) {
    std::unique_lock lock(mutex_);
    stopping_cv_.wait_for(lock, delay, [this] { return stopping_; });
}

std::string FakeSalesforceOrg::instance_url() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

void FakeSalesforceOrg::accept_access_token(const std::string& token) {
    std::lock_guard lock(mutex_);
    accepted_tokens_.insert(token);
}
void FakeSalesforceOrg::reject_access_token(const std::string& token) {
    std::lock_guard lock(mutex_);
    accepted_tokens_.erase(token);
}
void FakeSalesforceOrg::accept_only_refresh_tokens(std::set<std::string> tokens) {
    std::lock_guard lock(mutex_);
    accepted_refresh_ = std::move(tokens);
}
void FakeSalesforceOrg::set_rotate_refresh_tokens(bool rotate) {
    std::lock_guard lock(mutex_);
    rotate_refresh_ = rotate;
}
void FakeSalesforceOrg::set_token_reply_extra(nlohmann::json extra) {
    std::lock_guard lock(mutex_);
    token_extra_ = std::move(extra);
}
std::string FakeSalesforceOrg::last_issued_access_token() const {
    std::lock_guard lock(mutex_);
    return last_issued_;
}
void FakeSalesforceOrg::set_versions(nlohmann::json versions) {
    std::lock_guard lock(mutex_);
    versions_ = std::move(versions);
}
void FakeSalesforceOrg::set_userinfo(nlohmann::json info) {
    std::lock_guard lock(mutex_);
    userinfo_ = std::move(info);
}
void FakeSalesforceOrg::set_query_records(std::vector<nlohmann::json> records, size_t page_size) {
    std::lock_guard lock(mutex_);
    query_records_ = std::move(records);
    page_size_ = page_size == 0 ? 1 : page_size;
    query_pages_.reset();
}
void FakeSalesforceOrg::set_query_pages(std::vector<std::string> pages) {
    std::lock_guard lock(mutex_);
    query_pages_ = std::move(pages);
}
void FakeSalesforceOrg::set_describe(const std::string& object_name, nlohmann::json describe) {
    std::lock_guard lock(mutex_);
    describes_[object_name] = std::move(describe);
}
void FakeSalesforceOrg::set_sobjects(nlohmann::json global_describe) {
    std::lock_guard lock(mutex_);
    sobjects_ = std::move(global_describe);
}
void FakeSalesforceOrg::set_limits(nlohmann::json limits) {
    std::lock_guard lock(mutex_);
    limits_ = std::move(limits);
}
void FakeSalesforceOrg::set_query_handler(Handler handler) {
    std::lock_guard lock(mutex_);
    query_handler_ = std::move(handler);
}
std::vector<nlohmann::json> FakeSalesforceOrg::composite_records() const {
    std::lock_guard lock(mutex_);
    return composite_records_;
}
void FakeSalesforceOrg::check_write_types(bool check) {
    std::lock_guard lock(mutex_);
    check_write_types_ = check;
}
void FakeSalesforceOrg::reject_composite_records(CompositeRejection errors) {
    std::lock_guard lock(mutex_);
    composite_rejection_ = std::move(errors);
}
void FakeSalesforceOrg::lose_composite_reply(const std::string& method, size_t nth,
                                             std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex_);
    lost_replies_[{method, nth}] = delay;
}
void FakeSalesforceOrg::script(const std::string& method, const std::string& path, size_t nth,
                               FakeReply reply) {
    std::lock_guard lock(mutex_);
    scripted_[{method, path, nth}] = std::move(reply);
}
void FakeSalesforceOrg::on(const std::string& method, const std::string& path, Handler handler) {
    std::lock_guard lock(mutex_);
    handlers_[{method, path}] = std::move(handler);
}
void FakeSalesforceOrg::add_reply_headers(const std::string& method, const std::string& path,
                                          std::vector<std::pair<std::string, std::string>> headers) {
    std::lock_guard lock(mutex_);
    auto& kept = reply_headers_[{method, path}];
    kept.insert(kept.end(), headers.begin(), headers.end());
}
std::vector<RecordedRequest> FakeSalesforceOrg::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}
size_t FakeSalesforceOrg::count(const std::string& method, const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto it = counts_.find({method, path});
    return it == counts_.end() ? 0 : it->second;
}

bool FakeSalesforceOrg::wait_for_count(const std::string& method, const std::string& path,
                                       size_t count) const {
    for (int i = 0; i < 500 && this->count(method, path) < count; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return this->count(method, path) >= count;
}

bool FakeSalesforceOrg::authorised(const RecordedRequest& request) const {
    return accepted_tokens_.count(request.bearer_token()) != 0;
}

FakeReply FakeSalesforceOrg::handle(const RecordedRequest& request) {
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        size_t n = ++counts_[{request.method, request.path}];
        auto scripted = scripted_.find({request.method, request.path, n});
        if (scripted != scripted_.end()) return scripted->second;
        auto custom = handlers_.find({request.method, request.path});
        if (custom != handlers_.end()) handler = custom->second;
        if (!handler && query_handler_ && request.method == "GET" &&
            (request.path == kQueryPath || request.path.rfind(kQueryPath + "/", 0) == 0)) {
            if (!authorised(request)) return invalid_session();
            handler = query_handler_;
        }
    }
    // Custom handlers run without the lock so they may call back into the fake.
    if (handler) return handler(request);
    std::lock_guard lock(mutex_);
    return default_reply(request);
}

FakeReply FakeSalesforceOrg::token_reply(const RecordedRequest& request) {
    auto param = [&](const char* key) {
        auto it = request.params.find(key);
        return it == request.params.end() ? std::string() : it->second;
    };
    std::string grant = param("grant_type");
    if (grant == "refresh_token" && accepted_refresh_ &&
        accepted_refresh_->count(param("refresh_token")) == 0)
        return json_reply(
            400, {{"error", "invalid_grant"}, {"error_description", "expired access/refresh token"}});
    if (grant != "refresh_token" && grant != "authorization_code")
        return json_reply(400, {{"error", "unsupported_grant_type"}});
    ++issued_;
    last_issued_ = "access-" + std::to_string(issued_);
    accepted_tokens_.insert(last_issued_);
    nlohmann::json body = {{"access_token", last_issued_},
                           {"instance_url", instance_url()},
                           {"id", instance_url() + "/id/00D000000000001/005000000000001"},
                           {"token_type", "Bearer"},
                           {"issued_at", std::to_string(now_millis())},
                           {"signature", "fake"}};
    if (rotate_refresh_ || grant == "authorization_code") {
        std::string refresh = "refresh-" + std::to_string(issued_);
        body["refresh_token"] = refresh;
        if (accepted_refresh_) accepted_refresh_->insert(refresh);
    }
    for (auto& [key, value] : token_extra_.items())
        body[key] = value;
    return json_reply(200, body);
}

FakeReply FakeSalesforceOrg::composite_reply(const RecordedRequest& request) {
    nlohmann::json body;
    try {
        body = nlohmann::json::parse(request.body);
    } catch (const std::exception&) {
        return json_reply(
            400, nlohmann::json::array({{{"message", "bad JSON"}, {"errorCode", "JSON_PARSER_ERROR"}}}));
    }
    const nlohmann::json records = body.value("records", nlohmann::json::array());
    if (check_write_types_)
        if (auto refused = refuse_request_types(records, describes_)) return *refused;
    nlohmann::json results = nlohmann::json::array();
    for (const auto& record : records) {
        composite_records_.push_back(record);
        if (check_write_types_) {
            if (auto errors = refuse_record_types(record, request.method == "PATCH", describes_)) {
                results.push_back({{"id", nullptr}, {"success", false}, {"errors", *errors}});
                continue;
            }
        }
        if (composite_rejection_) {
            if (auto errors = composite_rejection_(record)) {
                results.push_back({{"id", nullptr}, {"success", false}, {"errors", *errors}});
                continue;
            }
        }
        std::string id;
        if (request.method == "PATCH") {
            id = record.value("Id", std::string());
        } else {
            std::string n = std::to_string(++created_);
            id = "001FAKE" + std::string(n.size() < 8 ? 8 - n.size() : 0, '0') + n;
        }
        results.push_back({{"id", id}, {"success", true}, {"errors", nlohmann::json::array()}});
    }
    return json_reply(200, results);
}

FakeReply FakeSalesforceOrg::default_reply(const RecordedRequest& request) {
    const std::string& path = request.path;
    const std::string base = kBase;
    if (path == "/services/oauth2/token" && request.method == "POST") return token_reply(request);
    if (path == "/services/data/" && request.method == "GET") return json_reply(200, versions_);
    if (!authorised(request)) return invalid_session();

    if (path == "/services/oauth2/userinfo") return json_reply(200, userinfo_);
    if (path == base + "/")
        return json_reply(
            200,
            {{"sobjects", base + "/sobjects"}, {"query", base + "/query"}, {"limits", base + "/limits"}});
    if (path == base + "/limits/") return json_reply(200, limits_);
    if (path == base + "/sobjects/") return json_reply(200, sobjects_);
    if (path == base + "/composite/sobjects/" && (request.method == "POST" || request.method == "PATCH")) {
        FakeReply reply = composite_reply(request);
        auto lost = lost_replies_.find({request.method, counts_[{request.method, request.path}]});
        if (lost != lost_replies_.end()) {
            reply.drop = true;
            reply.delay = lost->second;
        }
        return reply;
    }

    const std::string sobjects = base + "/sobjects/";
    const std::string describe_suffix = "/describe/";
    if (path.rfind(sobjects, 0) == 0 && path.size() > sobjects.size() + describe_suffix.size() &&
        path.compare(path.size() - describe_suffix.size(), describe_suffix.size(), describe_suffix) == 0) {
        std::string name =
            path.substr(sobjects.size(), path.size() - sobjects.size() - describe_suffix.size());
        auto it = describes_.find(name);
        if (it == describes_.end())
            return json_reply(
                404, nlohmann::json::array({{{"errorCode", "NOT_FOUND"},
                                             {"message", "The requested resource does not exist"}}}));
        return json_reply(200, it->second);
    }

    const std::string locator_prefix = kQueryPath + "/";
    if (path == kQueryPath || path.rfind(locator_prefix, 0) == 0) {
        std::string locator = path == kQueryPath ? std::string() : path.substr(locator_prefix.size());
        if (query_pages_) {
            size_t index = 0;
            if (!locator.empty()) {
                if (locator.rfind("page-", 0) != 0) return json_reply(404, nlohmann::json::array());
                index = std::stoul(locator.substr(5));
            }
            if (index >= query_pages_->size()) return json_reply(404, nlohmann::json::array());
            return FakeReply{200, (*query_pages_)[index], "application/json", {}};
        }
        size_t offset = 0;
        if (!locator.empty()) {
            auto dash = locator.rfind('-');
            offset = dash == std::string::npos ? 0 : std::stoul(locator.substr(dash + 1));
        }
        size_t end = std::min(query_records_.size(), offset + page_size_);
        nlohmann::json page = {{"totalSize", query_records_.size()}, {"done", end >= query_records_.size()}};
        nlohmann::json records = nlohmann::json::array();
        for (size_t i = offset; i < end; ++i)
            records.push_back(query_records_[i]);
        page["records"] = std::move(records);
        if (end < query_records_.size())
            page["nextRecordsUrl"] = kQueryPath + "/01gFAKE-" + std::to_string(end);
        return json_reply(200, page);
    }
    return json_reply(404,
                      nlohmann::json::array({{{"errorCode", "NOT_FOUND"}, {"message", "no such resource"}}}));
}

}  // namespace quorvel::testing
