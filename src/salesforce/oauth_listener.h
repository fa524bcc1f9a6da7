// The loopback callback listener of the browser sign-in: it binds the callback port on every address
// "localhost" names (127.0.0.1 and ::1, since a browser may try either first) and waits for the one
// "/callback" request that carries this attempt's state, answering every other request with the failure page
// without ending the wait.
#pragma once

#include "core/app_error.h"
#include "core/unique_fd.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

// How the wait for the browser ended.
struct CallbackOutcome {
    std::optional<AppError> failure;
    std::string code;
    UniqueFd client;  // the connection that brought the callback, still to be answered
};

// The listening sockets: 127.0.0.1, and ::1 when the machine has it (without it nobody can listen there
// either).
struct CallbackListeners {
    UniqueFd v4;
    UniqueFd v6;
};

// AUTH_ERROR naming the port when it cannot be bound on either address (another sign-in or program holds
// it): a sign-in whose redirect another program could answer on the other address is not started.
Result<CallbackListeners> bind_listener(int port);

// Waits until the callback comes, `cancel_fd` becomes readable ("Authentication cancelled") or the
// deadline passes (a time-out, or a mismatch when a callback of another attempt came). The listening
// sockets are closed and every other connection answered before it returns.
CallbackOutcome wait_for_callback(CallbackListeners listeners, int cancel_fd, std::string expected_state,
                                  std::chrono::steady_clock::time_point deadline);

// One query parameter of a request target, form-decoded (invalid UTF-8 replaced); none when absent.
std::optional<std::string> query_param(std::string_view target, std::string_view name);

}  // namespace quorvel
