// Plural names of objects.
#include "core/pluralise_label.h"

namespace quorvel {

std::string pluralise_label(std::string_view api_name) {
    if (api_name == "Case") return "Cases";
    if (api_name == "Opportunity") return "Opportunities";
    std::string name(api_name);
    if (!name.empty() && name.back() == 'y') {
        name.pop_back();
        return name + "ies";
    }
    if (!name.empty() && name.back() == 's') return name;
    return name + "s";
}

}  // namespace quorvel
