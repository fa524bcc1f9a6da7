// The application's context. The update endpoint and public key are build settings
// (QUORVEL_UPDATE_ENDPOINT, QUORVEL_UPDATE_PUBKEY).
#include "shell/app_context.h"

#ifndef QUORVEL_UPDATE_ENDPOINT
#define QUORVEL_UPDATE_ENDPOINT ""
#endif
#ifndef QUORVEL_UPDATE_PUBKEY
#define QUORVEL_UPDATE_PUBKEY ""
#endif

namespace quorvel {

AppContext build_app_context(const FrontEndAssets& assets) {
    AppContext context;
    context.identity = {
        "Quorvel", "0.3.4", "com.quorvel.app", "quorvel", "Quorvel - spreadsheet editing for Salesforce",
        "Dunbarry"};
    WindowSettings main_window;
    main_window.label = "main";
    main_window.title = "";
    main_window.page = "index.html";
    main_window.width = 1280;
    main_window.height = 800;
    main_window.min_width = 900;
    main_window.min_height = 600;
    context.windows.push_back(main_window);
    std::string endpoint = QUORVEL_UPDATE_ENDPOINT;
    if (!endpoint.empty()) context.updater.endpoints.push_back(endpoint);
    context.updater.pubkey = QUORVEL_UPDATE_PUBKEY;
    context.updater.windows_install_mode = "passive";
    context.assets = &assets;
    return context;
}

}  // namespace quorvel
