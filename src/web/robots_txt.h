// The robots.txt matcher (RFC 9309): whether a site's rules let one agent fetch one path.
#pragma once

#include <cstddef>
#include <string_view>

namespace quorvel {

// Only this much of a robots.txt file is read; a line cut at that point is left out.
inline constexpr size_t kRobotsParseLimit = 500 * 1024;

// `path_and_query` is the address's path, with "?" and the query when there is one. The groups naming
// `agent` (its product token, compared without regard to case) count, all of them together; without
// one the "*" groups do. The longest matching pattern decides, allow winning a tie; no match allows,
// and so does "/robots.txt" itself. Patterns know "*" (any run of bytes) and a final "$" (the end).
bool robots_allows(std::string_view robots_txt, std::string_view agent, std::string_view path_and_query);

}  // namespace quorvel
