// run_setup: everything commands rely on, prepared once before the first command.
#include "lib/setup.h"

#include "core/app_globals.h"
#include "core/db_handle.h"
#include "core/global_app.h"
#include "core/panic.h"
#include "core/private_files.h"
#include "core/runtime.h"
#include "core/states.h"
#include "core/unfinished_files.h"
#include "data_pool/pool_sweep.h"
#include "data_pool/pool_sync.h"
#include "db/app_database.h"
#include "diagnostics/diagnostics_log.h"
#include "enrichment/enrichment_run.h"
#include "excel_live/bridge_runner.h"
#include "excel_live/live_snapshots.h"
#include "excel_live/quillet_dir.h"
#include "export/export_history.h"
#include "inference/engine.h"
#include "inference/stt/capture/capture.h"
#include "inference/stt/stt_state.h"
#include "platform/started_office.h"
#include "salesforce/client.h"
#include "salesforce/oauth.h"

#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace quorvel {
namespace {

// The start as file times read it: the kernel stamps files from its coarse clock, so reading the same
// clock means a file this process writes later is never older than the start.
std::filesystem::file_time_type start_as_file_time() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    const auto since_epoch = std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
    return std::chrono::file_clock::from_sys(std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch)));
}

// The diagnostics entry for pool files that no data pool names: the sweep kept them, and the user may
// want them back (a restored quorvel.db names them again) or the space.
std::string kept_pool_files_text(const std::filesystem::path& pools, const std::vector<std::string>& names) {
    std::string text = std::to_string(names.size()) + (names.size() == 1 ? " file" : " files") + " in " +
                       pools.string() +
                       " belong to no data pool and were kept (a quorvel.db restored from a backup may name "
                       "them again; otherwise they can be deleted):";
    for (const std::string& name : names)
        text += "\n" + name;
    return text;
}

// Whether an entry of the data folder is one the application makes there (or a temporary of one): the
// database and its journals, the lock, the port, the log, the notes, the pools, the models, the kept
// copies of unreadable dashboard settings. Anything else is the user's.
bool made_by_the_application(std::string_view name) {
    for (std::string_view made : {"quorvel.db", "quorvel.lock", "browser-port", "diagnostics.log",
                                  "diagnostics.log.old", "unfinished-files", "pools", "models"}) {
        if (name == made) return true;
        if (name.starts_with(made) && (name.substr(made.size()).starts_with(".tmp-") ||
                                       (made == "quorvel.db" && name.substr(made.size()).starts_with("-"))))
            return true;
    }
    return name.starts_with("dashboard-config-unreadable-");
}

// One pass on the blocking pool, not awaited, with its own reference to `db`: the history rows of exports
// a stop kept from being recorded after their file was in place, the temporaries a killed write left
// beside the user's files, the leftovers a crash left in the pools folder and the Quillet
// folder, then `prune_live_snapshots` (which an empty reserved workbook would otherwise hold up).
void start_leftover_sweep(const std::shared_ptr<DbHandle>& db, std::filesystem::path pools,
                          std::filesystem::file_time_type started) {
    Runtime::instance().post_blocking([db, pools = std::move(pools), started] {
        try {
            for (const std::string& recorded : record_placed_exports(*db, placed_records(started)))
                std::fprintf(stderr,
                             "Recorded the export %s in Export History: Quorvel stopped as it finished\n",
                             recorded.c_str());
        } catch (...) {
            std::fputs("Export history recovery failed: it stopped unexpectedly\n", stderr);
        }
        try {
            for (const std::filesystem::path& removed : remove_unfinished_files(started))
                std::fprintf(stderr, "Removed %s, left unfinished when Quorvel last stopped\n",
                             removed.c_str());
        } catch (...) {
            std::fputs("Temporary file clean-up failed: the clean-up stopped unexpectedly\n", stderr);
        }
        try {
            auto swept = sweep_pool_leftovers(*db, pools, started);
            if (!swept.ok())
                std::fprintf(stderr, "Pool clean-up failed: %s\n", swept.error().to_text().c_str());
            else if (!swept->kept.empty())
                append_diagnostics_line("POOL_FILES_KEPT", kept_pool_files_text(pools, swept->kept));
            if (auto folder = quillet_dir(); folder.ok())
                (void)sweep_empty_reserved_workbooks(*folder, started);
        } catch (...) {
            std::fputs("Pool clean-up failed: the clean-up stopped unexpectedly\n", stderr);
        }
        try {
            prune_live_snapshots(*db);
        } catch (...) {
            std::fputs("Quillet snapshot prune failed: the clean-up stopped unexpectedly\n", stderr);
        }
    });
}

// Hook point: the data-pool subsystem starts its auto-sync loop here, on a thread of its own, for the
// rest of the process's life.
void start_pool_auto_sync(const AppHandle& app) {
    spawn_pool_auto_sync(app);
}

// The headless office live sheets started is ended when the app stops: first each workbook it holds is
// stored where it came from and closed, so no edit is lost and no lock of ours stays beside it.
std::shared_ptr<StartedOfficeStop> started_office_stop() {
    auto stop = std::make_shared<StartedOfficeStop>();
    stop->store_and_close = [] {
        BridgeSettings settings = bridge_settings_from_env();
        settings.time_limit = std::chrono::seconds(20);
        auto closed = run_excel_bridge("storeAndClose", BridgeJson::object(), settings);
        if (!closed.ok())
            append_diagnostics_line("WARN", "live sheets: the office's workbooks were not stored at stop (" +
                                                closed.error().message + ")");
        else if (auto failures = closed->find("failures"); failures != closed->end() && !failures->empty())
            append_diagnostics_line("WARN", "live sheets: not stored at stop: " + failures->dump());
    };
    if (auto folder = quillet_dir(); folder.ok()) stop->workbooks_folder = *folder;
    return stop;
}

}  // namespace

Status prepare_application(const SetupShell& shell) {
    const std::filesystem::file_time_type started = start_as_file_time();
    auto data_dir = shell.app_data_dir ? shell.app_data_dir() : std::nullopt;
    if (!data_dir) return make_app_error(codes::kIo, "app data dir unavailable");
    if (auto refused = data_folder_refusal(*data_dir))
        return make_app_error_owned(codes::kValidation, std::move(*refused));
    // Before anything is written there: a folder an earlier version made readable by all is closed,
    // with what it holds.
    if (auto failure = make_folder_private(*data_dir, made_by_the_application))
        std::fprintf(stderr, "Could not make the data folder %s private to its owner: %s\n",
                     data_dir->c_str(), failure->c_str());

    init_diagnostics_log(*data_dir / "diagnostics.log");
    init_unfinished_files(*data_dir / "unfinished-files");
    install_panic_log_hook();
    // A failed Salesforce reply is told in Salesforce's words; the whole reply is kept here.
    set_default_salesforce_diagnostics(
        [](std::string_view text) { append_diagnostics_line("SALESFORCE", text); });
    if (!global_app_handle()) set_global_app_handle(shell.app);  // GLOBAL_APP_HANDLE: the first value stays
    if (auto documents = shell.documents_dir ? shell.documents_dir() : std::nullopt)
        DOCUMENTS_DIR.set(*documents);
    // The office of a run that crashed or was killed has been ended by now; the locks it left beside the
    // live workbooks would have Calc call them locked by another user.
    if (auto workbooks = quillet_dir(); workbooks.ok()) (void)remove_left_office_locks(*workbooks);

    auto connection = open_app_database(*data_dir);
    if (!connection.ok()) {
        return make_app_error_owned(codes::kDb, "failed to open database: " + connection.error().to_text());
    }
    auto db = std::make_shared<DbHandle>(std::move(connection).value());
    start_leftover_sweep(db, *data_dir / "pools", started);

    // Managed states, in registration order.
    if (shell.app.states) {
        shell.app.states->manage<DbHandle>(db);
        shell.app.states->manage<CancelHandle>(std::make_shared<CancelHandle>());
        shell.app.states->manage<AiState>(std::make_shared<AiState>());
        shell.app.states->manage<CaptureSupervisor>(std::make_shared<CaptureSupervisor>());
        shell.app.states->manage<SttState>(std::make_shared<SttState>());
        shell.app.states->manage<EnrichCancelFlag>(std::make_shared<EnrichCancelFlag>());
        shell.app.states->manage<StartedOfficeStop>(started_office_stop());
    }

    start_pool_auto_sync(shell.app);
    return ok_status();
}

std::string database_failure_notice(const std::filesystem::path& path, const std::string& error) {
    return "Quorvel could not open its database at " + path.string() + " (" + error +
           "). The file was left as it is: nothing was started over it. Move it aside or restore a backup, "
           "then start Quorvel again.";
}

void run_setup(const SetupShell& shell) {
    auto prepared = prepare_application(shell);
    if (prepared.ok()) return;
    if (prepared.error().code == codes::kValidation) {
        // A data folder that is not the user's alone: nothing was written there, and the fix is the user's.
        std::fprintf(stderr, "%s\n", prepared.error().message.c_str());
        std::fflush(stderr);
        if (shell.show_start_failure) shell.show_start_failure(prepared.error().message);
        std::fflush(nullptr);
        _exit(1);
    }
    if (prepared.error().code == codes::kDb) {
        // Not a fault of the program but of the file: the user is told once, plainly, and the process
        // ends without a panic report. The stop text stays in the diagnostics log for support.
        auto data_dir = shell.app_data_dir ? shell.app_data_dir() : std::nullopt;
        // The stop text is "failed to open database: [CODE] message"; the user is told the message.
        std::string cause = prepared.error().message.substr(prepared.error().message.find(": ") + 2);
        if (cause.starts_with('[') && cause.find("] ") != std::string::npos)
            cause = cause.substr(cause.find("] ") + 2);
        const std::string notice =
            database_failure_notice(data_dir.value_or(std::filesystem::path()) / "quorvel.db", cause);
        append_diagnostics_line("START_FAILED", prepared.error().message);
        std::fprintf(stderr, "%s\n", notice.c_str());
        std::fflush(stderr);
        if (shell.show_start_failure) shell.show_start_failure(notice);
        std::fflush(nullptr);
        _exit(1);
    }
    PanicInfo info;
    info.text = prepared.error().message;
    info.location = std::string(__FILE__) + ":" + std::to_string(__LINE__);
    info.backtrace = capture_backtrace();
    report_panic(info);
    std::fflush(nullptr);
    _exit(101);
}

std::optional<std::filesystem::path> resolve_documents_dir() {
    const char* home = std::getenv("HOME");
    if (!home || !*home) return std::nullopt;
    std::filesystem::path config;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) {
        config = xdg;
    } else {
        config = std::filesystem::path(home) / ".config";
    }
    std::ifstream dirs(config / "user-dirs.dirs");
    std::string line;
    const std::string key = "XDG_DOCUMENTS_DIR=\"";
    while (std::getline(dirs, line)) {
        if (line.rfind(key, 0) != 0 || line.size() < key.size() + 1 || line.back() != '"') continue;
        std::string value = line.substr(key.size(), line.size() - key.size() - 1);
        if (value.rfind("$HOME", 0) == 0) value = std::string(home) + value.substr(5);
        if (!value.empty() && value.front() == '/') return std::filesystem::path(value);
    }
    return std::filesystem::path(home) / "Documents";
}

}  // namespace quorvel
