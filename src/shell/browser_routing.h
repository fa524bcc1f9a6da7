// Which requests browser mode serves and which it refuses, judged from the request's header alone: the
// Host and Origin must be the server's own, a call, the event stream and a folder listing need the
// session token, and a header or a body past its limit is too large. The connection acts on the answer.
#pragma once

#include "shell/browser_target.h"

#include <boost/beast/core/error.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/status.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace quorvel::browser {

namespace beast = boost::beast;
namespace http = beast::http;

using Request = http::request<http::buffer_body>;

// Answered with `status` and `why` as a JSON string, then the connection closes.
struct Refusal {
    http::status status;
    std::string why;
};

// The work a request that carries the token is handed to a worker for.
enum class Job { Command, Events, Files };
struct PageRequest {
    Job job;
    std::string detail;  // the command's name, or the listing's query
};
// One of the page's public files, answered from the loop.
struct AssetRequest {
    Target target;
};
using Routing = std::variant<Refusal, PageRequest, AssetRequest>;

// What a request whose header has been read is: refused, the page's work, or a public file.
Routing route_request(const Request& req, int port, const std::string& token);

// What a failed read of a header gets: a refusal, or nothing when the connection is closed without an
// answer (it closed, went quiet or broke off).
std::optional<Refusal> header_read_refusal(beast::error_code error);

// A body past the limit, whether by its declared length or as it arrives.
Refusal body_too_large();

// The token of an "Authorization: Bearer" header; empty without one.
std::string bearer_token(const Request& req);

}  // namespace quorvel::browser
