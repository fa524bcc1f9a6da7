// Salesforce's words out of a failed reply, and the status in words when it has none.
#include "salesforce/reply_words.h"

#include "core/ascii_case.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>

namespace quorvel {

namespace {

// The most characters of a plain-text body that are taken as the reply's own words.
constexpr size_t kPlainWordsLimit = 300;

std::string text_member(const nlohmann::json& object, const char* name) {
    auto it = object.find(name);
    if (it == object.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

// "CODE: message" of one error object; empty when it carries neither.
std::string error_words(const nlohmann::json& error) {
    if (!error.is_object()) return {};
    std::string code = text_member(error, "errorCode");
    if (code.empty()) code = text_member(error, "statusCode");
    std::string message = text_member(error, "message");
    if (code.empty() && message.empty()) {
        // The OAuth shape.
        code = text_member(error, "error");
        message = text_member(error, "error_description");
    }
    if (code.empty()) return message;
    if (message.empty()) return code;
    return code + ": " + message;
}

std::string_view trimmed(std::string_view text) {
    auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
    while (!text.empty() && blank(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && blank(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

bool is_html(const HttpResponse& response, std::string_view body) {
    if (!body.empty() && body.front() == '<') return true;
    const std::string type = ascii_lowered(response.header("Content-Type").value_or(""));
    return type.find("html") != std::string::npos || type.find("xml") != std::string::npos;
}

// A short single line of text without control characters: what a plain-text error reply says.
bool is_plain_words(std::string_view text) {
    if (text.empty() || text.size() > kPlainWordsLimit) return false;
    return std::none_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7f;
    });
}

const char* status_words(int status) {
    switch (status) {
        case 400:
            return "Salesforce could not read the request";
        case 401:
            return "Salesforce refused the session";
        case 403:
            return "Salesforce refused the request";
        case 404:
            return "Salesforce found nothing at this address";
        case 414:
            return "The request was too long for Salesforce";
        case 429:
            return "Salesforce is receiving too many requests";
        case 500:
            return "Salesforce had an internal error";
        case 502:
        case 504:
            return "Salesforce could not be reached";
        case 503:
            return "Salesforce is unavailable";
        default:
            break;
    }
    if (status >= 400 && status <= 499) return "Salesforce refused the request";
    if (status >= 500 && status <= 599) return "Salesforce had an error";
    return "Salesforce answered unexpectedly";
}

}  // namespace

std::optional<std::string> salesforce_error_words(std::string_view body) {
    auto parsed = nlohmann::json::parse(body, nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    std::string words;
    auto add = [&](const nlohmann::json& error) {
        std::string one = error_words(error);
        if (one.empty()) return;
        if (!words.empty()) words += "; ";
        words += one;
    };
    if (parsed.is_array()) {
        for (const auto& error : parsed)
            add(error);
    } else {
        add(parsed);
    }
    if (words.empty()) return std::nullopt;
    return words;
}

std::string status_in_words(int status, bool with_status) {
    std::string words = status_words(status);
    if (with_status) words += " (" + status_text(status) + ")";
    return words;
}

namespace {

std::string body_words(const HttpResponse& response, bool prefix_names_status) {
    const std::string text = read_response_text(response);
    if (auto words = salesforce_error_words(text)) return *words;
    const std::string_view body = trimmed(text);
    const bool json = !body.empty() && (body.front() == '[' || body.front() == '{');
    if (!json && !is_html(response, body) && is_plain_words(body)) return std::string(body);
    return status_in_words(response.status, !prefix_names_status);
}

}  // namespace

std::string reply_words(const HttpResponse& response, bool prefix_names_status) {
    std::string words = body_words(response, prefix_names_status);
    // A busy org says when to come back; that is what the user can act on.
    if (response.status == 503 || response.status == 429)
        if (auto wait = retry_after_seconds(response))
            words += "; Salesforce asks to try again in " + std::to_string(*wait) + " s";
    return words;
}

AppError reply_failure(const SalesforceEnv& env, std::string prefix, const HttpResponse& response,
                       bool prefix_names_status) {
    if (env.diagnostics) {
        env.diagnostics(prefix + "the reply was " + status_text(response.status) + " (" +
                        response.header("Content-Type").value_or("no content type") +
                        "): " + read_response_text(response));
    }
    return make_app_error_owned(codes::kApi, std::move(prefix) + reply_words(response, prefix_names_status));
}

}  // namespace quorvel
