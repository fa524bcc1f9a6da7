// Starting the application: the window when a display is available, browser mode otherwise or with
// --serve. Returns the process's exit code.
#pragma once

namespace quorvel {

int run_quorvel(int argc, char** argv);

}  // namespace quorvel
