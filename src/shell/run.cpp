// Start-up: the context is built on a thread with an 8 MiB stack, then the shell is built and its
// loop runs on the main thread. Set-up runs once before the first command can be dispatched. The
// window comes from the window module, loaded only when a window opens.
#include "shell/run.h"

#include "core/paths.h"
#include "core/states.h"
#include "lib/setup.h"
#include "platform/url_opener.h"
#include "shell/browser_server.h"
#include "shell/window_loader.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

namespace quorvel {
namespace {

struct Options {
    bool serve = false;
    int port = 0;
};

[[noreturn]] void stop_running(const std::string& error) {
    std::fprintf(stderr, "error while running Quorvel: %s\n", error.c_str());
    std::exit(1);
}

Options parse_options(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        if (arg == "--serve") {
            options.serve = true;
            continue;
        }
        if (arg == "--port" && i + 1 < argc) {
            value = argv[++i];
        } else if (arg.rfind("--port=", 0) == 0) {
            value = arg.substr(7);
        } else {
            stop_running("unknown argument " + arg + " (usage: quorvel [--serve] [--port N])");
        }
        int port = -1;
        auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
        if (ec != std::errc() || end != value.data() + value.size() || port < 0 || port > 65535) {
            stop_running("--port needs a number from 0 to 65535, got " + value);
        }
        options.port = port;
    }
    return options;
}

bool has_display() {
    auto set = [](const char* name) {
        const char* v = std::getenv(name);
        return v && *v;
    };
    return set("DISPLAY") || set("WAYLAND_DISPLAY");
}

AppContext build_context_on_large_stack() {
    struct Job {
        std::optional<AppContext> context;
    } job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 8388608);
    pthread_t thread;
    int rc = pthread_create(
        &thread, &attr,
        [](void* data) -> void* {
            pthread_setname_np(pthread_self(), "app-context");
            auto* j = static_cast<Job*>(data);
            try {
                j->context = build_app_context(embedded_front_end_assets());
            } catch (...) {
                j->context.reset();
            }
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
        std::exit(101);
    }
    pthread_join(thread, nullptr);
    if (!job.context) {
        std::fprintf(stderr, "the generated application context panicked during creation\n");
        std::exit(101);
    }
    return std::move(*job.context);
}

SetupShell setup_shell_for(const AppHandle& app) {
    return SetupShell{app, resolve_app_data_dir, resolve_documents_dir};
}

CommandRegistry& command_registry() {
    static CommandRegistry registry = [] {
        CommandRegistry r;
        register_all_commands(r);
        return r;
    }();
    return registry;
}

int run_browser_mode(const AppContext& context, const Options& options) {
    // SIGINT and SIGTERM reach whichever thread the kernel picks (libraries start threads of their
    // own), so the handler only writes to a pipe that one thread waits on to stop the server.
    static int stop_pipe[2] = {-1, -1};
    if (pipe2(stop_pipe, O_CLOEXEC) != 0)
        stop_running(std::string("cannot create a pipe: ") + std::strerror(errno));
    struct sigaction action {};
    action.sa_handler = [](int) {
        char byte = 1;
        ssize_t ignored = write(stop_pipe[1], &byte, 1);
        (void)ignored;
    };
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    auto events = std::make_shared<EventHub>();
    AppHandle app{events, std::make_shared<StateRegistry>()};
    // The page opens addresses itself: a server may run where no one sees a window it would open.
    app.states->manage<PageOpensUrls>(std::make_shared<PageOpensUrls>());
    ShellBridge bridge(context, command_registry(), app);
    BrowserServer server(*context.assets, bridge, events, make_session_token());
    auto bound = server.bind(options.port);
    if (!bound.ok()) stop_running(bound.error().message);

    run_setup(setup_shell_for(app));

    std::thread([&server] {
        char byte = 0;
        while (read(stop_pipe[0], &byte, 1) < 0 && errno == EINTR) {
        }
        server.stop();
    }).detach();
    std::printf("Quorvel is running at %s\n", server.url().c_str());
    std::fflush(stdout);
    server.run();
    return 0;
}

int run_window_mode(const AppContext& context, int argc, char** argv) {
    auto ran = run_window_module(context, command_registry(), argc, argv);
    if (!ran.ok()) stop_running(ran.error().message);
    return *ran;
}

}  // namespace

int run_quorvel(int argc, char** argv) {
    Options options = parse_options(argc, argv);
    AppContext context = build_context_on_large_stack();
    if (!options.serve && !has_display()) {
        std::fprintf(stderr,
                     "No display found (DISPLAY and WAYLAND_DISPLAY are unset): starting in browser mode\n");
        options.serve = true;
    }
    if (options.serve) return run_browser_mode(context, options);
    return run_window_mode(context, argc, argv);
}

}  // namespace quorvel
