// The boundary between the executable and the back-end module (quorvel-backend.so), which carries the
// commands and the heavy libraries they use (DuckDB, poppler, ONNX Runtime, llama.cpp, ...), so the
// executable starts and answers without mapping them.
#pragma once

#include "core/events.h"
#include "lib/command_table.h"

namespace quorvel {

// Raised whenever BackendModule changes shape: a module from another build is refused rather than
// called with the wrong layout.
inline constexpr int kBackendModuleAbi = 1;
inline constexpr const char* kBackendModuleFile = "quorvel-backend.so";
inline constexpr const char* kBackendModuleEntry = "quorvel_backend_module";

struct BackendModule {
    int abi = kBackendModuleAbi;
    // Adds every command of the application to `registry`.
    void (*register_commands)(CommandRegistry& registry) = nullptr;
    // Set-up for `app` with the usual data and documents folders; on failure it reports the panic and
    // ends the process with exit code 101, as run_setup does.
    void (*run_setup)(const AppHandle& app) = nullptr;
};

using BackendModuleEntry = const BackendModule* (*)();

}  // namespace quorvel
