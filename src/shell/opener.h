// Opening addresses in the user's default handler through xdg-open ($BROWSER decides for web links).
#pragma once

#include "core/app_error.h"

#include <string>
#include <string_view>

namespace quorvel {

// Only "http://", "https://", "mailto:" and "tel:" addresses may leave the application.
bool is_openable_url(std::string_view url);

// Starts `program url` without a shell and without waiting for it.
Status open_url(const std::string& url, const std::string& program = "xdg-open");

// Opens the folder that holds `path` in the file manager.
Status reveal_path(const std::string& path, const std::string& program = "xdg-open");

}  // namespace quorvel
