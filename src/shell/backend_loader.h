// Finds the back-end module beside the executable and loads it, once per process.
#pragma once

#include "core/app_error.h"
#include "shell/backend_module.h"

namespace quorvel {

// Loads quorvel-backend.so from the folder of the running executable with its symbols global, so the
// window module loaded after it finds set-up there too. Later calls return the same module. An error
// names the module's path and the loader's reason (missing file, missing library, another build).
Result<const BackendModule*> load_backend_module();

}  // namespace quorvel
