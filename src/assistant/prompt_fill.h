// Filling a prompt template's named placeholders ("{question}", "{table}", …) in one pass over the
// template, so a value that itself holds a placeholder's name stays as it was given.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace quorvel {

// The template with each placeholder replaced by its value wherever it stands in the template; text the
// values bring in is never searched again. A placeholder the template lacks is ignored.
std::string fill_placeholders(std::string_view templ,
                              std::initializer_list<std::pair<std::string_view, std::string_view>> values);

}  // namespace quorvel
