// The pages the sign-in's callback listener answers the browser with: one for success, one for any
// failure, so that the tab tells the user whether to return to the app.
#pragma once

#include "core/unique_fd.h"

namespace quorvel {

inline constexpr const char* kStatusOk = "HTTP/1.1 200 OK";
inline constexpr const char* kStatusBadRequest = "HTTP/1.1 400 Bad Request";
inline constexpr const char* kStatusNotFound = "HTTP/1.1 404 Not Found";

// Writes the page with the status line (one of the above), then ends the connection; failures are of no
// interest, since the browser may be gone.
void answer_and_close(UniqueFd& client, bool success, const char* status_line);

}  // namespace quorvel
