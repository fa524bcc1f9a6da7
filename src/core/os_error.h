// The operating system's description of a failure as users see it: "No such file or directory (os error 2)".
#pragma once

#include <string>
#include <system_error>

namespace quorvel {

std::string os_error_text(int err);
std::string os_error_text(const std::error_code& error);

}  // namespace quorvel
