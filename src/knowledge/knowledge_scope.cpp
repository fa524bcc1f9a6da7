// The scope check.
#include "knowledge/knowledge_scope.h"

namespace quorvel {

Result<std::string> check_knowledge_scope(std::string_view scope) {
    if (scope == kAssistantScope || scope == kCoachScope) return std::string(scope);
    return make_app_error_owned(codes::kValidation, "unknown source material repo '" + std::string(scope) +
                                                        "' (expected 'assistant' or 'coach')");
}

}  // namespace quorvel
