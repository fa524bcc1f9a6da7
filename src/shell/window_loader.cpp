// Loading the window module. It is opened with RTLD_NOW so a missing WebKitGTK symbol is reported here,
// before any window work starts, and never closed: GTK keeps threads and callbacks into it.
#include "shell/window_loader.h"

#include "shell/gtk/window_module.h"

#include <dlfcn.h>

#include <string>
#include <system_error>

namespace quorvel {

Result<std::filesystem::path> window_module_path() {
    std::error_code ec;
    auto executable = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return make_app_error_owned(codes::kIo, "cannot find the running executable: " + ec.message());
    return executable.parent_path() / kWindowModuleFile;
}

Result<int> run_window_module(const AppContext& context, const CommandRegistry& registry, int argc,
                              char** argv) {
    auto path = window_module_path();
    if (!path.ok()) return path.error();
    void* module = dlopen(path->c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        // The loader's text names the file and what is missing (the file itself, a library, a symbol).
        const char* reason = dlerror();
        return make_app_error_owned(
            codes::kIo, "cannot load the window module: " + std::string(reason ? reason : path->string()) +
                            " (browser mode needs no module: start with --serve)");
    }
    auto entry = reinterpret_cast<WindowModuleEntry>(dlsym(module, kWindowModuleEntry));
    if (!entry) {
        return make_app_error_owned(
            codes::kIo, "the window module " + path->string() + " has no entry " + kWindowModuleEntry);
    }
    WindowModuleStart start;
    start.context = &context;
    start.registry = &registry;
    start.argc = argc;
    start.argv = argv;
    return entry(&start);
}

}  // namespace quorvel
