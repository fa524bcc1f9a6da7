// The two repositories of source material: 'assistant' (product and brand material that grounds drafts)
// and 'coach' (playbooks that ground coaching). Every retrieval and every add names exactly one.
#pragma once

#include "core/app_error.h"

#include <string>
#include <string_view>

namespace quorvel {

inline constexpr const char* kAssistantScope = "assistant";
inline constexpr const char* kCoachScope = "coach";

// The scope as given when it is exactly one of the two (byte for byte, nothing trimmed); else
// VALIDATION_ERROR "unknown source material repo '{}' (expected 'assistant' or 'coach')".
Result<std::string> check_knowledge_scope(std::string_view scope);

}  // namespace quorvel
