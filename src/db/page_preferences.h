// The page's preferences kept in quorvel.db beside the browser's own storage: the browser keeps them per
// address, and browser mode may have to serve the data folder at another port after a restart.
#pragma once

#include "core/app_error.h"
#include "core/db_handle.h"

#include <map>
#include <optional>
#include <string>

namespace quorvel {

// Every kept preference, by its "quorvel." key.
Result<std::map<std::string, std::string>> load_page_preferences(const DbHandle& db);

// Keeps `value` under `key`, or forgets the key when there is no value. A key must begin "quorvel.".
Status store_page_preference(const DbHandle& db, const std::string& key,
                             const std::optional<std::string>& value);

}  // namespace quorvel
