// The real window under a virtual X server: it opens with its settings, loads the page from the app
// scheme with the policy header, answers a command through the bridge, delivers an event, refuses to
// navigate away, and leaves a screenshot (tests/window_smoke.png in the build tree).
#include "commands/families.h"
#include "core/events.h"
#include "lib/setup.h"
#include "shell/app_context.h"
#include "shell/asset_codec.h"
#include "shell/gtk/desktop_shell.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/wait.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace quorvel {
namespace {

// The starting texts are chosen so that a check can tell what ran: "waiting" holds no "|", and the
// inline paragraph changes only if the inline script is executed.
const char* kPage = R"(<!doctype html><html><head><meta charset="UTF-8"><title>Quorvel</title>
<script type="module" src="/assets/smoke.js"></script></head>
<body style="font: 24px sans-serif; background: #eef2ff"><h1>Window smoke test</h1>
<p id="result">waiting</p><p id="events"></p><p id="inline">inline script blocked</p>
<script>document.getElementById("inline").textContent = "inline script ran";</script></body></html>)";

// The "|" is written only once both the diagnostics and the refused command have been answered,
// which makes it the mark the test waits for. An error in the earlier calls leaves a "failed:"
// text instead, which then appears in the test's failure message.
const char* kScript = R"(
const handler = window.webkit.messageHandlers.quorvel;
const call = async (cmd, args) => {
  const reply = await handler.postMessage({ cmd, args });
  const envelope = typeof reply === "string" ? JSON.parse(reply) : reply;
  if (!envelope.ok) throw envelope.error;
  return envelope.value;
};
window.__quorvelEmit = (name, payload) => {
  document.getElementById("events").textContent += name + "=" + JSON.stringify(payload) + ";";
};
(async () => {
  const out = document.getElementById("result");
  try {
    await call("log_frontend_error", { kind: "smoke", message: "smoke-check" });
    const text = await call("read_diagnostics", {});
    let missing = "";
    try { await call("no_such_command", {}); } catch (e) { missing = e; }
    out.textContent = "diagnostics: " + text.trim() + " | " + missing;
  } catch (e) {
    out.textContent = "failed: " + JSON.stringify(e);
  }
})();
)";

// The asset entries hold bare pointers into the packed strings, so those strings are static too
// and are initialised before the entries that point at them. Each entry gives the packed size
// first, then the size of the original text.
FrontEndAssets& smoke_assets() {
    static std::string page = kPage, script = kScript;
    static std::string page_packed = brotli_compress(page), script_packed = brotli_compress(script);
    static FrontEndAssets assets = [] {
        FrontEndAssets a;
        a.entries.push_back({"/assets/smoke.js", reinterpret_cast<const unsigned char*>(script_packed.data()),
                             script_packed.size(), script.size()});
        a.entries.push_back({"/index.html", reinterpret_cast<const unsigned char*>(page_packed.data()),
                             page_packed.size(), page.size()});
        a.script_hashes.push_back(script_hash_source(script));
        // Indexing alone creates the page's entry with nothing in it, so no hash is listed for the
        // page's inline script.
        a.inline_hashes["/index.html"];
        return a;
    }();
    return assets;
}

// Turns the asynchronous evaluation into a plain call by running a main loop until the callback
// quits it. The Wait object can live on the stack because this function does not return before
// then. A failed evaluation gives an empty string.
std::string run_js(WebKitWebView* view, const std::string& script) {
    struct Wait {
        GMainLoop* loop;
        std::string result;
    } wait{g_main_loop_new(nullptr, FALSE), {}};
    webkit_web_view_evaluate_javascript(
        view, script.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
            auto* w = static_cast<Wait*>(data);
            JSCValue* value =
                webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, nullptr);
            // The value is null when the script fails. Otherwise both the value and the text made
            // from it belong to the caller, so each is released here.
            if (value) {
                char* text = jsc_value_to_string(value);
                w->result = text ? text : "";
                g_free(text);
                g_object_unref(value);
            }
            // Reached on failure as well, since g_main_loop_run would otherwise never return.
            g_main_loop_quit(w->loop);
        },
        &wait);
    g_main_loop_run(wait.loop);
    g_main_loop_unref(wait.loop);
    return wait.result;
}

// No other loop runs between the checks, so GTK and WebKit make progress only while this one
// dispatches their events. It handles all that is pending without blocking, then sleeps 10 ms to
// spare the processor.
void spin(int milliseconds) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < until) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        g_usleep(10000);
    }
}

// Polls `script` until its text contains `wanted` or 20 s pass.
std::string wait_for(WebKitWebView* view, const std::string& script, const std::string& wanted) {
    std::string text;
    // 200 rounds of 100 ms make the 20 s; the time the evaluations take comes on top. The last
    // text is returned even without a match, so the caller's check can show it.
    for (int i = 0; i < 200; ++i) {
        text = run_js(view, script);
        if (text.find(wanted) != std::string::npos) break;
        spin(100);
    }
    return text;
}

// An ASSERT here leaves only this function. The temporary folder is declared first and so
// destroyed last, after the shell and the context.
void run_window_checks() {
    testing::TempDir data;
    setenv("QUORVEL_DATA_DIR", data.path().c_str(), 1);
    int argc = 0;
    // Unlike gtk_init, this returns false when no display can be opened instead of ending the
    // process.
    ASSERT_TRUE(gtk_init_check(&argc, nullptr));

    AppContext context = build_app_context(smoke_assets());
    CommandRegistry registry;
    register_all_commands(registry);
    DesktopShell shell(context, registry, std::make_shared<StateRegistry>());
    shell.open();
    ASSERT_TRUE(prepare_application({shell.app(),
                                     [&] { return std::optional(data.path()); },
                                     [] { return std::optional<std::filesystem::path>(); },
                                     {}})
                    .ok());

    // GTK returns null for a window whose title was never set, and EXPECT_STREQ tells null from
    // "", so the title must have been set to an empty string.
    EXPECT_STREQ(gtk_window_get_title(shell.window()), "");
    std::string result = wait_for(shell.web_view(), "document.getElementById('result').textContent", "|");
    EXPECT_NE(result.find("diagnostics: ["), std::string::npos) << result;
    EXPECT_NE(result.find("smoke: smoke-check"), std::string::npos) << result;
    EXPECT_NE(result.find("| Command no_such_command not found"), std::string::npos) << result;

    // The policy carries the script's hash, so the inline script must not have run.
    EXPECT_EQ(run_js(shell.web_view(), "document.getElementById('inline').textContent"),
              "inline script blocked");

    ASSERT_TRUE(emit_str_event(shell.app(), "smoke:event", "hello \"window\"").ok());
    ASSERT_TRUE(emit_json_event(shell.app(), "smoke:second", OrderedJson{{"n", 2}}).ok());
    // Waiting for the later event and then comparing the whole text also checks the order and that
    // neither event came twice.
    std::string events =
        wait_for(shell.web_view(), "document.getElementById('events').textContent", "second");
    EXPECT_EQ(events, "smoke:event=\"hello \\\"window\\\"\";smoke:second={\"n\":2};");

    // The closing 'ok' gives the script a plain result. Navigation starts asynchronously, so the
    // half second gives it time to happen if it were let through.
    run_js(shell.web_view(), "location.href = 'https://example.invalid/'; 'ok'");
    spin(500);
    EXPECT_EQ(run_js(shell.web_view(), "location.href"), "quorvel://localhost/index.html");

    int width = 0, height = 0;
    gtk_window_get_size(shell.window(), &width, &height);
    EXPECT_EQ(width, 1280);
    EXPECT_EQ(height, 800);
    // The request is below 900 by 600 on both sides, so the sizes read back show that the window
    // holds to its minimum. The pause lets the resize be processed before the size is read.
    gtk_window_resize(shell.window(), 400, 300);
    spin(300);
    gtk_window_get_size(shell.window(), &width, &height);
    EXPECT_GE(width, 900);
    EXPECT_GE(height, 600);
    // Back to full size, so that the screenshot is not taken of the shrunken window.
    gtk_window_resize(shell.window(), 1280, 800);
    spin(500);

    struct Shot {
        GMainLoop* loop;
        bool saved = false;
        std::string path;
    } shot{g_main_loop_new(nullptr, FALSE), false,
           (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "window_smoke.png").string()};
    webkit_web_view_get_snapshot(
        shell.web_view(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
            auto* s = static_cast<Shot*>(data);
            cairo_surface_t* surface =
                webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), res, nullptr);
            // Without a surface, saved stays false and the check after the loop fails; the loop is
            // quit either way.
            if (surface) {
                s->saved = cairo_surface_write_to_png(surface, s->path.c_str()) == CAIRO_STATUS_SUCCESS;
                cairo_surface_destroy(surface);
            }
            g_main_loop_quit(s->loop);
        },
        &shot);
    g_main_loop_run(shot.loop);
    g_main_loop_unref(shot.loop);
    EXPECT_TRUE(shot.saved) << shot.path;
}

bool on_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "";
    size_t start = 0;
    // For "/usr/bin:/bin" the entries end at 8 and 13, and start then becomes 14, past the size of
    // 13, which ends the loop. An unset PATH is handled as one empty entry.
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        if (access((dirs.substr(start, end - start) + "/" + program).c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

TEST(WindowSmokeTest, OpensThePageAnswersTheBridgeAndDeliversEvents) {
    // The variable makes the test do the checks in this process, and the return keeps it from
    // launching xvfb-run again.
    if (std::getenv("QUORVEL_WINDOW_CHILD")) {
        run_window_checks();
        return;
    }
    if (!on_path("xvfb-run")) GTEST_SKIP() << "xvfb-run is not installed";
    // The link gives the absolute path of the running binary, whatever the working directory is.
    std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string command = "QUORVEL_WINDOW_CHILD=1 xvfb-run -a -s '-screen 0 1400x900x24' '" + exe +
                          "' --gtest_filter=WindowSmoke.OpensThePageAnswersTheBridgeAndDeliversEvents";
    int status = std::system(command.c_str());
    // The exit status has a meaning only after a normal exit, so this is asserted before it is
    // read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace quorvel
