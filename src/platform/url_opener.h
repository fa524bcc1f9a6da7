// Opening a web address in the user's default browser.
#pragma once

#include "core/app_error.h"

#include <functional>
#include <string>

namespace quorvel {

// Opens the address; an error carries a message fit to show.
using UrlOpener = std::function<Status(const std::string& url)>;

// xdg-open (or `program`) with the address as its only argument. Only http and https addresses are
// opened. Waits a few seconds for the program: a failing exit within that time is reported; a program
// still running by then (a browser that stays in the foreground) counts as success.
Status open_url_with_program(const std::string& url, const std::string& program = "xdg-open");

UrlOpener default_url_opener();

// Managed in browser mode: the page opens addresses itself (a new tab, or a link to copy), and the server
// never starts a browser of its own.
struct PageOpensUrls {};

}  // namespace quorvel
