// The operating system's description of a failure, with its number.
#include "core/os_error.h"

#include <cstring>

namespace quorvel {

std::string os_error_text(int err) {
    return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

std::string os_error_text(const std::error_code& error) {
    return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

}  // namespace quorvel
