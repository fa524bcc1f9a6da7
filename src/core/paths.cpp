// Data folder resolution on XDG systems.
#include "core/paths.h"

#include <cstdlib>

namespace quorvel {

std::optional<std::filesystem::path> resolve_app_data_dir() {
    auto env = [](const char* name) -> const char* {
        const char* v = std::getenv(name);
        return v && *v ? v : nullptr;
    };
    if (const char* dir = env("QUORVEL_DATA_DIR")) return std::filesystem::path(dir);
    if (const char* xdg = env("XDG_DATA_HOME")) return std::filesystem::path(xdg) / "com.quorvel.app";
    if (const char* home = env("HOME")) return std::filesystem::path(home) / ".local/share/com.quorvel.app";
    return std::nullopt;
}

std::optional<std::string> path_text_fault(std::string_view path) {
    const size_t nul = path.find('\0');
    if (nul == std::string_view::npos) return std::nullopt;
    return "the path holds a NUL character at byte " + std::to_string(nul) +
           ", and no file name can hold one";
}

}  // namespace quorvel
