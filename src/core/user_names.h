// The one rule for names the user gives things (connections, data pools, saved queries, chats, knowledge
// sources...): a name is something a person can read back in a list. One that is blank or invisible,
// that carries control characters or a bidirectional override (text that reads differently from what
// it holds), or that runs past 255 characters is refused before anything is stored.
#pragma once

#include "core/app_error.h"

#include <string_view>

namespace quorvel {

inline constexpr std::size_t kLongestUserName = 255;

// VALIDATION_ERROR, each text beginning with `what` ("Connection name"):
// "{what} is empty" (nothing but white space or invisible characters once trimmed),
// "{what} holds a control character" (U+0000 to U+001F, U+007F to U+009F),
// "{what} holds a bidirectional override character" (U+202A to U+202E, U+2066 to U+2069),
// "{what} is longer than 255 characters ({n})", "{what} is not valid UTF-8".
Status check_user_name(std::string_view what, std::string_view name);

}  // namespace quorvel
