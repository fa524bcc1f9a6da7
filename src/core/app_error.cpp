// Construction and JSON form of AppError.
#include "core/app_error.h"

namespace quorvel {

AppError make_app_error(std::string_view code, std::string_view message) {
    return AppError{std::string(code), std::string(message)};
}

AppError make_app_error_owned(std::string_view code, std::string&& message) {
    return AppError{std::string(code), std::move(message)};
}

nlohmann::ordered_json app_error_to_json(const AppError& error) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["code"] = error.code;
    out["message"] = error.message;
    return out;
}

std::string app_error_json_text(const AppError& error) {
    return app_error_to_json(error).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace quorvel
