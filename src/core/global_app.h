// The application handle the set-up hook keeps for the whole process, for code that runs outside a
// command (background tasks, the Salesforce client's session-expiry announcement).
#pragma once

#include "core/events.h"

#include <optional>

namespace quorvel {

void set_global_app_handle(AppHandle handle);
// Empty until the set-up hook has stored it (and in tests that never do).
std::optional<AppHandle> global_app_handle();

}  // namespace quorvel
