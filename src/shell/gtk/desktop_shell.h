// The desktop window: WebKitGTK 4.1 showing the embedded front end from the "quorvel" URI scheme,
// the command bridge as a script message handler with reply, events through evaluate_javascript,
// native dialogs, and file drops.
#pragma once

#include "core/states.h"
#include "lib/command_table.h"
#include "shell/app_context.h"
#include "shell/bridge.h"

#include <memory>
#include <string>

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace quorvel {

// The page's own origin; only its pages get the bridge and only it may be navigated to.
inline constexpr const char* kAppOrigin = "quorvel://localhost";

bool is_app_origin_uri(const std::string& uri);

class DesktopShell {
  public:
    // gtk_init must have succeeded.
    DesktopShell(const AppContext& context, const CommandRegistry& registry,
                 std::shared_ptr<StateRegistry> states);
    ~DesktopShell();
    DesktopShell(const DesktopShell&) = delete;
    DesktopShell& operator=(const DesktopShell&) = delete;

    // Creates the window of the context and starts loading its page.
    void open();

    const AppHandle& app() const;
    GtkWindow* window() const;
    WebKitWebView* web_view() const;

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace quorvel
