// The back-end module's entry: the command table and set-up, handed to the executable that loaded it.
#include "shell/backend_module.h"

#include "core/paths.h"
#include "lib/setup.h"

namespace {

void run_setup_for(const quorvel::AppHandle& app) {
    quorvel::run_setup(
        quorvel::SetupShell{app, quorvel::resolve_app_data_dir, quorvel::resolve_documents_dir, {}});
}

}  // namespace

extern "C" __attribute__((visibility("default"))) const quorvel::BackendModule* quorvel_backend_module() {
    static const quorvel::BackendModule module{quorvel::kBackendModuleAbi, &quorvel::register_all_commands,
                                               &run_setup_for};
    return &module;
}
