// Loading the back-end module. It is opened with RTLD_NOW so a missing library or symbol is reported
// here, before any command runs, and never closed: its states and threads live as long as the process.
#include "shell/backend_loader.h"

#include <dlfcn.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace quorvel {
namespace {

Result<const BackendModule*> open_backend_module() {
    std::error_code ec;
    auto executable = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return make_app_error_owned(codes::kIo, "cannot find the running executable: " + ec.message());
    const auto path = executable.parent_path() / kBackendModuleFile;
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (!module) {
        const char* reason = dlerror();
        return make_app_error_owned(
            codes::kIo, "cannot load the back-end module: " + std::string(reason ? reason : path.string()));
    }
    auto entry = reinterpret_cast<BackendModuleEntry>(dlsym(module, kBackendModuleEntry));
    if (!entry)
        return make_app_error_owned(
            codes::kIo, "the back-end module " + path.string() + " has no entry " + kBackendModuleEntry);
    const BackendModule* backend = entry();
    if (!backend || backend->abi != kBackendModuleAbi || !backend->register_commands || !backend->run_setup)
        return make_app_error_owned(codes::kIo,
                                    "the back-end module " + path.string() + " belongs to another build");
    return backend;
}

}  // namespace

Result<const BackendModule*> load_backend_module() {
    static const Result<const BackendModule*> loaded = open_backend_module();
    return loaded;
}

}  // namespace quorvel
