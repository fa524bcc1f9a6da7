// The window module's entry: GTK start-up, the desktop shell, set-up and the main loop. Everything
// else it calls (bridge, commands, set-up) is the executable's own code, exported to the module.
#include "shell/gtk/window_module.h"

#include "core/paths.h"
#include "lib/setup.h"
#include "shell/gtk/desktop_shell.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <memory>

extern "C" __attribute__((visibility("default"))) int quorvel_window_run(
    const quorvel::WindowModuleStart* start) {
    using namespace quorvel;
    if (!start || start->abi != kWindowModuleAbi) {
        std::fprintf(stderr, "error while running Quorvel: the window module belongs to another build\n");
        return 1;
    }
    int argc = start->argc;
    char** argv = start->argv;
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "error while running Quorvel: cannot open the display\n");
        return 1;
    }
    // The shell lives until the process ends: pending main-context callbacks may still reach it.
    static DesktopShell* shell = nullptr;
    shell = new DesktopShell(*start->context, *start->registry, std::make_shared<StateRegistry>());
    shell->open();
    g_signal_connect(shell->window(), "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    run_setup(
        SetupShell{shell->app(), resolve_app_data_dir, resolve_documents_dir, [](const std::string& notice) {
                       GtkWidget* dialog =
                           gtk_message_dialog_new(GTK_WINDOW(shell->window()), GTK_DIALOG_MODAL,
                                                  GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s", notice.c_str());
                       gtk_window_set_title(GTK_WINDOW(dialog), "Quorvel can't start");
                       gtk_dialog_run(GTK_DIALOG(dialog));
                       gtk_widget_destroy(dialog);
                   }});
    gtk_main();
    return 0;
}
