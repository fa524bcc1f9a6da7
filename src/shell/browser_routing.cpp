// The refusal rules of browser mode, and where a request that passes them goes; and the session token
// they check.
#include "shell/browser_routing.h"

#include "core/clock.h"
#include "shell/browser_server.h"

#include <sodium.h>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/verb.hpp>

#include <string_view>

namespace quorvel {
namespace browser {

Routing route_request(const Request& req, int port_number, const std::string& token) {
    const std::string port = std::to_string(port_number);
    // A second Host or Origin is refused whatever the first says: a proxy or a library in between may
    // read the other one.
    if (req.count(http::field::host) > 1)
        return Refusal{http::status::forbidden, "Forbidden: more than one Host"};
    if (req.count(http::field::origin) > 1)
        return Refusal{http::status::forbidden, "Forbidden: more than one Origin"};
    const auto host = req[http::field::host];
    if (host != "127.0.0.1:" + port && host != "localhost:" + port)
        return Refusal{http::status::forbidden, "Forbidden: unexpected Host"};
    if (auto origin = req.find(http::field::origin); origin != req.end()) {
        if (origin->value() != "http://127.0.0.1:" + port && origin->value() != "http://localhost:" + port)
            return Refusal{http::status::forbidden, "Forbidden: unexpected Origin"};
    }
    Target target = split_target(std::string_view(req.target().data(), req.target().size()));
    if (req.method() == http::verb::post && target.path.rfind("/ipc/", 0) == 0 && target.path.size() > 5) {
        if (!constant_time_equals(bearer_token(req), token))
            return Refusal{http::status::forbidden, "Forbidden: missing or wrong token"};
        return PageRequest{Job::Command, target.path.substr(5)};
    }
    if (req.method() == http::verb::get && target.path == "/events") {
        auto presented = query_parameter(target.query, "token");
        if (!constant_time_equals(presented ? *presented : bearer_token(req), token))
            return Refusal{http::status::forbidden, "Forbidden: missing or wrong token"};
        return PageRequest{Job::Events, {}};
    }
    if (req.method() == http::verb::get && target.path == "/files") {
        if (!constant_time_equals(bearer_token(req), token))
            return Refusal{http::status::forbidden, "Forbidden: missing or wrong token"};
        return PageRequest{Job::Files, target.query};
    }
    if (req.method() == http::verb::get) return AssetRequest{std::move(target)};
    return Refusal{http::status::not_found, "Not found"};
}

std::optional<Refusal> header_read_refusal(beast::error_code error) {
    if (error == http::error::header_limit || error == http::error::buffer_overflow)
        return Refusal{http::status::request_header_fields_too_large, "Request header fields too large"};
    if (error == http::error::body_limit) return body_too_large();
    // A connection that closed, went quiet or broke off is closed without an answer; bytes that are
    // no HTTP get one.
    if (error == http::error::end_of_stream || error == http::error::partial_message ||
        error.category() != http::make_error_code(http::error::end_of_stream).category())
        return std::nullopt;
    return Refusal{http::status::bad_request, "Bad request"};
}

Refusal body_too_large() {
    return Refusal{http::status::payload_too_large, "Request body too large"};
}

std::string bearer_token(const Request& req) {
    const auto header = req[http::field::authorization];
    const std::string_view prefix = "Bearer ";
    std::string_view value(header.data(), header.size());
    return value.substr(0, prefix.size()) == prefix ? std::string(value.substr(prefix.size()))
                                                    : std::string();
}

}  // namespace browser

std::string make_session_token() {
    auto bytes = random_bytes(32);
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(),
                      sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    out.resize(std::char_traits<char>::length(out.c_str()));
    return out;
}

bool constant_time_equals(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace quorvel
