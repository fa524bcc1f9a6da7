// Start-up: the context is built on a thread with an 8 MiB stack, then the shell is built and its
// loop runs on the main thread. The commands come from the back-end module; set-up runs once before the
// first command is dispatched. In browser mode the server answers while another thread loads the module
// and runs set-up, and commands wait for both. The window comes from the window module, loaded only when
// a window opens.
#include "shell/run.h"

#include "core/data_folder_lock.h"
#include "core/file_write.h"
#include "core/paths.h"
#include "core/runtime.h"
#include "core/states.h"
#include "platform/started_office.h"
#include "platform/url_opener.h"
#include "shell/backend_loader.h"
#include "shell/browser_server.h"
#include "shell/window_loader.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace quorvel {
namespace {

// How long work in flight may go on once browser mode is told to stop.
constexpr std::chrono::seconds kStopGrace{3};

struct Options {
    bool serve = false;
    // Given with --port (0 for any free one); without it browser mode takes the data folder's own port.
    std::optional<int> port;
};

[[noreturn]] void stop_running(const std::string& error) {
    std::fprintf(stderr, "error while running Quorvel: %s\n", error.c_str());
    std::exit(1);
}

// A port number written in full, from `lowest` to 65535.
std::optional<int> parse_port(std::string_view text, int lowest) {
    int port = -1;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (ec != std::errc() || end != text.data() + text.size() || port < lowest || port > 65535)
        return std::nullopt;
    return port;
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
        auto port = parse_port(value, 0);
        if (!port) stop_running("--port needs a number from 0 to 65535, got " + value);
        options.port = *port;
    }
    return options;
}

// The data folder's lock, or the process ends saying which folder another instance holds. Without a
// resolvable folder there is nothing to lock: set-up reports that.
DataFolderLock hold_data_folder() {
    auto dir = resolve_app_data_dir();
    if (!dir) return {};
    auto lock = lock_data_folder(*dir);
    if (!lock.ok()) {
        std::fprintf(stderr, "%s\n", lock.error().message.c_str());
        std::exit(1);
    }
    return std::move(lock).value();
}

// The headless office that live sheets started goes with the app; at a start, so does one that a run
// which was killed left running. At a stop, `app`'s set-up says how its workbooks are stored and closed
// first, and where the locks of an office that would not close them are then removed.
void end_started_office_of_data_folder(const AppHandle* app = nullptr) {
    auto dir = resolve_app_data_dir();
    if (!dir) return;
    std::shared_ptr<StartedOfficeStop> stop;
    if (app && app->states) stop = app->states->get<StartedOfficeStop>();
    (void)end_started_office(*dir, std::chrono::seconds(10), stop ? stop->store_and_close : nullptr);
    if (stop && !stop->workbooks_folder.empty()) (void)remove_left_office_locks(stop->workbooks_folder);
}

// The page keeps its preferences in the browser's storage, which belongs to one address: browser mode
// serves a data folder at the same port from run to run, so that the browser finds them at a restart. The
// port is chosen free the first time and kept in the folder; when another program holds it, this run
// takes any free port and the kept one stays for the next run. The page keeps a copy of its preferences
// in the data folder too, which it brings into the new address's storage.
constexpr const char* kPortFile = "browser-port";

std::optional<int> kept_port(const std::filesystem::path& dir) {
    auto file = read_whole_file(dir / kPortFile);
    if (file.error) return std::nullopt;
    std::string_view text = file.bytes;
    if (text.ends_with('\n')) text.remove_suffix(1);
    return parse_port(text, 1);
}

// A folder that cannot keep the port only costs the preferences their restart.
void keep_port(const std::filesystem::path& dir, int port) {
    (void)write_file_atomically(dir / kPortFile, std::to_string(port) + "\n");
}

Result<int> bind_browser_port(BrowserServer& server, const Options& options) {
    if (options.port) return server.bind(*options.port);
    auto dir = resolve_app_data_dir();
    if (!dir) return server.bind(0);
    if (auto kept = kept_port(*dir)) {
        auto bound = server.bind(*kept);
        if (bound.ok()) return bound;
        return server.bind(0);
    }
    auto bound = server.bind(0);
    if (bound.ok()) keep_port(*dir, *bound);
    return bound;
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

// Filled from the back-end module; it lives as long as the process, as the module does.
CommandRegistry& command_registry() {
    static CommandRegistry registry;
    return registry;
}

// The module, or the process ends with its error. The stop skips exit handlers, since in browser mode
// the server's threads still run.
const BackendModule& backend_module() {
    auto loaded = load_backend_module();
    if (!loaded.ok()) {
        std::fprintf(stderr, "error while running Quorvel: %s\n", loaded.error().message.c_str());
        std::fflush(nullptr);
        _exit(1);
    }
    return **loaded;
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
    CommandRegistry& registry = command_registry();
    registry.hold();
    ShellBridge bridge(context, registry, app);
    BrowserServer server(*context.assets, bridge, events, make_session_token());
    auto bound = bind_browser_port(server, options);
    if (!bound.ok()) stop_running(bound.error().message);

    // Started before the module loads (see below).
    std::thread([&server, app] {
        char byte = 0;
        while (read(stop_pipe[0], &byte, 1) < 0 && errno == EINTR) {
        }
        end_started_office_of_data_folder(&app);
        // From the signal on, work in flight has kStopGrace; then the process ends whatever still runs.
        std::thread([] {
            std::this_thread::sleep_for(kStopGrace);
            std::fflush(nullptr);
            _exit(0);
        }).detach();
        server.stop();
    }).detach();

    // Loading the module maps the heavy libraries and set-up opens the database: the page's assets are
    // served meanwhile, and commands wait in the registry until both are done. The line is printed
    // only then, so whoever waits for it may send commands at once, as before. While the module is
    // being loaded no thread can start (glibc holds its TLS lock), so every thread the server needs
    // to answer at once is started before: the stop thread here, the server's first threads at bind.
    std::thread preparing([&registry, app, url = server.url()] {
        const BackendModule& backend = backend_module();
        backend.register_commands(registry);
        backend.run_setup(app);
        registry.release();
        std::printf("Quorvel is running at %s\n", url.c_str());
        std::fflush(stdout);
    });

    server.run();
    // Stopped: what is still in flight (an org call, a file read, a generation) gets a short grace, then
    // the process ends without waiting for it or running exit handlers under it. The database stays
    // whole either way (SQLite rolls back a transaction cut short), and a push cut short is found by
    // the interrupted-run rule at the next start. A stop that comes while set-up still runs waits for
    // it within the same grace.
    preparing.join();
    Runtime::instance().wait_idle_until(std::chrono::steady_clock::now() + kStopGrace);
    std::fflush(nullptr);
    _exit(0);
}

int run_window_mode(const AppContext& context, int argc, char** argv) {
    backend_module().register_commands(command_registry());
    auto ran = run_window_module(context, command_registry(), argc, argv);
    end_started_office_of_data_folder();
    if (!ran.ok()) stop_running(ran.error().message);
    return *ran;
}

}  // namespace

int run_quorvel(int argc, char** argv) {
    Options options = parse_options(argc, argv);
    DataFolderLock data_folder = hold_data_folder();
    end_started_office_of_data_folder();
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
