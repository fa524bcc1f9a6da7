// Restarting the application: the process re-executes its own image with its original arguments.
#pragma once

#include "core/app_error.h"

namespace quorvel {

// Keeps the arguments the process was started with; main calls it first.
void remember_process_arguments(int argc, char** argv);

// Replaces the process with a fresh start of the same executable. Returns only on failure.
Status restart_process();

}  // namespace quorvel
