// Models folder paths.
#include "inference/model_paths.h"

#include "core/paths.h"

namespace quorvel {

// Builds the paths by joining names to the application data folder or a given folder, and a
// failure to resolve the data folder passes unchanged from models_dir through
// active_model_file_path.
Result<std::filesystem::path> models_dir() {
    auto data = resolve_app_data_dir();
    if (!data)
        return make_app_error(
            codes::kIo, "app data dir unavailable: none of QUORVEL_DATA_DIR, XDG_DATA_HOME or HOME is set");
    return *data / "models";
}

Result<std::filesystem::path> active_model_file_path() {
    QV_TRY_ASSIGN(auto folder, models_dir());
    return folder / ".active-model";
}

std::optional<std::filesystem::path> model_file_path(const std::filesystem::path& folder,
                                                     std::string_view id) {
    // The NUL check matters because C file calls stop there: "a\0b" would open a different name.
    if (id.empty() || id == "." || id == ".." || id.find('/') != std::string_view::npos ||
        id.find('\\') != std::string_view::npos || id.find('\0') != std::string_view::npos)
        return std::nullopt;
    return folder / (std::string(id) + ".gguf");
}

}  // namespace quorvel
