// The application's one error value and the small Result type every module returns.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace quorvel {

// Codes used across the system.
namespace codes {
inline constexpr const char* kValidation = "VALIDATION_ERROR";
inline constexpr const char* kDb = "DB_ERROR";
inline constexpr const char* kIo = "IO_ERROR";
inline constexpr const char* kApi = "API_ERROR";
inline constexpr const char* kAuth = "AUTH_ERROR";
inline constexpr const char* kKeychain = "KEYCHAIN_ERROR";
inline constexpr const char* kInference = "INFERENCE_ERROR";
inline constexpr const char* kSessionExpired = "SESSION_EXPIRED";
// A connection's tokens cannot be read (the keyring was cleared or is locked): only a sign-in helps.
inline constexpr const char* kSignInNeeded = "SIGN_IN_NEEDED";
// The id a command was given names nothing (any more).
inline constexpr const char* kNotFound = "NOT_FOUND";
}  // namespace codes

struct AppError {
    std::string code;
    std::string message;

    // "[CODE] message": the form written to standard error or into another message.
    std::string to_text() const { return "[" + code + "] " + message; }
    bool operator==(const AppError&) const = default;
};

AppError make_app_error(std::string_view code, std::string_view message);
AppError make_app_error_owned(std::string_view code, std::string&& message);

// {"code": ..., "message": ...}, "code" first.
nlohmann::ordered_json app_error_to_json(const AppError& error);
// The same as JSON text, the way a failed call is answered. A failure's text may quote bytes from outside
// (a file name, a query) that are not UTF-8: they are written as U+FFFD rather than failing the answer.
std::string app_error_json_text(const AppError& error);

// A value or an AppError. Small on purpose: value(), error(), ok().
template <typename T>
class [[nodiscard]] Result {
  public:
    Result(T value) : data_(std::in_place_index<0>, std::move(value)) {}         // NOLINT(implicit)
    Result(AppError error) : data_(std::in_place_index<1>, std::move(error)) {}  // NOLINT(implicit)

    bool ok() const { return data_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(data_); }
    const T& value() const& { return std::get<0>(data_); }
    T&& value() && { return std::get<0>(std::move(data_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const AppError& error() const& { return std::get<1>(data_); }
    AppError&& error() && { return std::get<1>(std::move(data_)); }

  private:
    std::variant<T, AppError> data_;
};

struct Unit {
    bool operator==(const Unit&) const = default;
};

template <>
class [[nodiscard]] Result<void> {
  public:
    Result() = default;
    Result(Unit) {}                                                      // NOLINT(implicit)
    Result(AppError error) : error_(std::move(error)), failed_(true) {}  // NOLINT(implicit)

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const AppError& error() const& { return error_; }
    AppError&& error() && { return std::move(error_); }

  private:
    AppError error_;
    bool failed_ = false;
};

using Status = Result<void>;

inline Status ok_status() {
    return {};
}

}  // namespace quorvel

// Propagates the error of an expression returning Result<...>.
#define QV_TRY_STATUS(expr)                                         \
    do {                                                            \
        auto qv_status_ = (expr);                                   \
        if (!qv_status_.ok()) return std::move(qv_status_).error(); \
    } while (0)

#define QV_CONCAT_INNER(a, b) a##b
#define QV_CONCAT(a, b) QV_CONCAT_INNER(a, b)
#define QV_TRY_ASSIGN_IMPL(tmp, lhs, expr)        \
    auto tmp = (expr);                            \
    if (!tmp.ok()) return std::move(tmp).error(); \
    lhs = std::move(tmp).value()
// QV_TRY_ASSIGN(auto x, compute()); binds the value or returns the error.
#define QV_TRY_ASSIGN(lhs, expr) QV_TRY_ASSIGN_IMPL(QV_CONCAT(qv_result_, __LINE__), lhs, expr)
