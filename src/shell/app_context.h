// The fixed description of the application the shell opens: identity, its one window, the updater's
// settings and the embedded front end. Settled at build time; never read from disk or the environment.
#pragma once

#include "shell/assets.h"

#include <string>
#include <vector>

namespace quorvel {

struct AppIdentity {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::string executable_name;
    std::string description;
    std::string authors;
};

struct WindowSettings {
    std::string label;
    std::string title;
    std::string page;
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 0;
    bool resizable = true;
    bool file_drop = true;
};

struct UpdaterSettings {
    std::vector<std::string> endpoints;  // empty when the build names none
    std::string pubkey;                  // base64 of a minisign public-key file; empty when none
    std::string windows_install_mode;
};

struct AppContext {
    AppIdentity identity;
    std::vector<WindowSettings> windows;
    UpdaterSettings updater;
    const FrontEndAssets* assets = nullptr;
};

AppContext build_app_context(const FrontEndAssets& assets);

}  // namespace quorvel
