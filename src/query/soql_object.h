// The object a SOQL text reads, taken from the text itself: what a result, its export and its file
// belong to, whatever a screen last showed.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel {

// The name after the text's top-level FROM (the keyword in any case, outside parentheses and string
// literals, so a sub-select's FROM is passed over), when that name is letters, digits and underscores
// only; nothing when the text has no such FROM.
std::optional<std::string> soql_from_object(std::string_view soql);

// Where that top-level FROM keyword starts; nothing when the text has none.
std::optional<size_t> top_level_from(std::string_view soql);

// The byte range [first, second) of the top-level select list, or none.
std::optional<std::pair<std::size_t, std::size_t>> find_select_list(const std::string& soql);
// The trimmed top-level select fields; none without a select list or with "(" in it.
std::optional<std::vector<std::string>> select_list_fields(const std::string& soql);

}  // namespace quorvel
