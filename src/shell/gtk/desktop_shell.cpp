// WebKitGTK window of the application. Everything here runs on the GTK main thread except
// WindowEvents::deliver and the reply channels' answers, which hop to it through the main context.
#include "shell/gtk/desktop_shell.h"

#include "shell/opener.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <mutex>
#include <utility>
#include <vector>

namespace quorvel {
namespace {

// Replaces alert and confirm with native dialogs and hands external links to the opener.
constexpr const char* kPageScript = R"JS((() => {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quorvel;
  if (!handler) return;
  const call = (cmd, args) => handler.postMessage({ cmd, args }).then((reply) => {
    const envelope = typeof reply === "string" ? JSON.parse(reply) : reply;
    if (!envelope.ok) throw envelope.error;
    return envelope.value;
  });
  window.alert = (message) => { call("plugin:dialog.message", { message: String(message ?? "") }).catch(() => {}); };
  window.confirm = (message) => call("plugin:dialog.confirm", { message: String(message ?? "") });
  const external = /^(https?:|mailto:|tel:)/i;
  window.addEventListener("click", (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const link = event.composedPath().find((el) => el instanceof HTMLAnchorElement);
    if (!link || !link.href) return;
    if (link.target !== "_blank" && !event.ctrlKey && !event.shiftKey) return;
    if (!external.test(link.href)) return;
    event.preventDefault();
    call("plugin:opener.open_url", { url: link.href }).catch(() => {});
  });
})();)JS";

template <typename F>
void on_main_thread(F&& fn) {
    auto* job = new std::function<void()>(std::forward<F>(fn));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        job, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Answers one script message; the envelope carries both outcomes because a reply error can only be a text.
class WebKitReplyChannel : public ReplyChannel {
  public:
    WebKitReplyChannel(WebKitScriptMessageReply* reply, JSCContext* js)
        : reply_(webkit_script_message_reply_ref(reply)), js_(JSC_CONTEXT(g_object_ref(js))) {}
    ~WebKitReplyChannel() override {
        auto* reply = std::exchange(reply_, nullptr);
        auto* js = std::exchange(js_, nullptr);
        if (reply || js) {
            on_main_thread([reply, js] {
                if (reply) webkit_script_message_reply_unref(reply);
                if (js) g_object_unref(js);
            });
        }
    }
    void resolve(const std::string& json_text) override { send("{\"ok\":true,\"value\":" + json_text + "}"); }
    void reject(const std::string& json_text) override { send("{\"ok\":false,\"error\":" + json_text + "}"); }

  private:
    void send(std::string envelope) {
        auto* reply = std::exchange(reply_, nullptr);
        auto* js = std::exchange(js_, nullptr);
        on_main_thread([reply, js, envelope = std::move(envelope)] {
            JSCValue* value = jsc_value_new_from_json(js, envelope.c_str());
            webkit_script_message_reply_return_value(reply, value);
            g_object_unref(value);
            webkit_script_message_reply_unref(reply);
            g_object_unref(js);
        });
    }
    WebKitScriptMessageReply* reply_;
    JSCContext* js_;
};

// Events in emit order: queued under a lock from any thread, evaluated on the main thread in turn.
class WindowEvents : public EventSink {
  public:
    Status deliver(const std::string& name, const std::string& payload_json) override {
        std::weak_ptr<WindowEvents> self;
        {
            std::lock_guard lock(mutex_);
            if (!view_) return ok_status();  // no window: the event is dropped
            pending_.emplace_back(name, payload_json);
            if (scheduled_) return ok_status();
            scheduled_ = true;
            self = self_;
        }
        on_main_thread([self] {
            if (auto events = self.lock()) events->drain();
        });
        return ok_status();
    }
    void attach(WebKitWebView* view, std::weak_ptr<WindowEvents> self) {
        std::lock_guard lock(mutex_);
        view_ = view;
        self_ = std::move(self);
    }
    void detach() {
        std::lock_guard lock(mutex_);
        view_ = nullptr;
    }

  private:
    void drain() {
        std::deque<std::pair<std::string, std::string>> batch;
        WebKitWebView* view;
        {
            std::lock_guard lock(mutex_);
            batch.swap(pending_);
            scheduled_ = false;
            view = view_;
        }
        if (!view) return;
        for (const auto& [name, payload] : batch) {
            std::string script =
                "window.__quorvelEmit && window.__quorvelEmit(" + Json(name).dump() + ", " + payload + ");";
            webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                nullptr);
        }
    }
    std::mutex mutex_;
    std::deque<std::pair<std::string, std::string>> pending_;
    bool scheduled_ = false;
    WebKitWebView* view_ = nullptr;
    std::weak_ptr<WindowEvents> self_;
};

std::string json_text_or(const Json& args, const char* key, const std::string& fallback) {
    if (!args.is_object()) return fallback;
    auto it = args.find(key);
    return it != args.end() && it->is_string() ? it->get<std::string>() : fallback;
}

bool json_bool(const Json& args, const char* key) {
    if (!args.is_object()) return false;
    auto it = args.find(key);
    return it != args.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

bool is_app_origin_uri(const std::string& uri) {
    const std::string origin = kAppOrigin;
    return uri == origin || uri.rfind(origin + "/", 0) == 0;
}

struct DesktopShell::Impl : public DialogHost {
    const AppContext& context;
    std::shared_ptr<WindowEvents> events = std::make_shared<WindowEvents>();
    AppHandle app;
    ShellBridge bridge;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    bool drag_inside = false;
    bool drag_enter_pending = false;
    bool dropping = false;

    Impl(const AppContext& ctx, const CommandRegistry& registry, std::shared_ptr<StateRegistry> states)
        : context(ctx), app{events, std::move(states)}, bridge(ctx, registry, app, this) {}

    void run_dialog(const std::string& operation, const Json& args, std::shared_ptr<Reply> reply) override;
    void handle_message(JSCValue* message, WebKitScriptMessageReply* reply);
    gboolean decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
    void serve(WebKitURISchemeRequest* request);
    void emit_drag(const char* name, std::vector<std::string> paths, int x, int y);
};

void DesktopShell::Impl::emit_drag(const char* name, std::vector<std::string> paths, int x, int y) {
    OrderedJson payload;
    payload["paths"] = paths;
    payload["position"] = {{"x", x}, {"y", y}};
    (void)emit_json_event(app, name, payload);
}

void DesktopShell::Impl::serve(WebKitURISchemeRequest* request) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto served = serve_asset(*context.assets, path ? path : "/");
    if (!served.ok()) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, served.error().message.c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    auto* body = new std::string(std::move(served->body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer data) { delete static_cast<std::string*>(data); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_content_type(response, served->media_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (served->content_security_policy) {
        soup_message_headers_append(headers, "Content-Security-Policy",
                                    served->content_security_policy->c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

void DesktopShell::Impl::handle_message(JSCValue* message, WebKitScriptMessageReply* reply) {
    auto channel = std::make_shared<WebKitReplyChannel>(reply, jsc_value_get_context(message));
    auto answer = std::make_shared<Reply>(channel);
    const char* uri = webkit_web_view_get_uri(view);
    if (!uri || !is_app_origin_uri(uri)) {
        answer->reject(Json("Calls are accepted only from the application's own pages").dump());
        return;
    }
    char* text = jsc_value_to_json(message, 0);
    Json envelope = Json::parse(text ? text : "", nullptr, false);
    g_free(text);
    if (!envelope.is_object() || !envelope.contains("cmd") || !envelope["cmd"].is_string()) {
        answer->reject(Json("A call needs a command name in \"cmd\"").dump());
        return;
    }
    std::string name = envelope["cmd"].get<std::string>();
    Json args = envelope.contains("args") ? envelope["args"] : Json::object();
    if (!bridge.call(name, std::move(args), answer))
        answer->reject(Json(command_not_found_text(name)).dump());
}

gboolean DesktopShell::Impl::decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        return FALSE;
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    std::string uri = webkit_uri_request_get_uri(request);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        (is_app_origin_uri(uri) || uri == "about:blank" || uri == "about:srcdoc")) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    // Away from the application's own pages: never in this window; a link the user followed goes to
    // the default browser.
    webkit_policy_decision_ignore(decision);
    bool user_link =
        webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
        type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
    if (user_link && is_openable_url(uri)) (void)open_url(uri);
    return TRUE;
}

void DesktopShell::Impl::run_dialog(const std::string& operation, const Json& args,
                                    std::shared_ptr<Reply> reply) {
    GtkWindow* parent = GTK_WINDOW(window);
    std::string title = json_text_or(args, "title", "");
    if (operation == "message" || operation == "ask" || operation == "confirm") {
        std::string kind = json_text_or(args, "kind", "info");
        GtkMessageType type = kind == "warning"        ? GTK_MESSAGE_WARNING
                              : kind == "error"        ? GTK_MESSAGE_ERROR
                              : operation == "message" ? GTK_MESSAGE_INFO
                                                       : GTK_MESSAGE_QUESTION;
        GtkWidget* dialog =
            gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                   type, GTK_BUTTONS_NONE, "%s", json_text_or(args, "message", "").c_str());
        if (!title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
        if (operation == "message") {
            gtk_dialog_add_button(GTK_DIALOG(dialog), "_OK", GTK_RESPONSE_OK);
        } else if (operation == "ask") {
            gtk_dialog_add_buttons(GTK_DIALOG(dialog), "_No", GTK_RESPONSE_NO, "_Yes", GTK_RESPONSE_YES,
                                   nullptr);
        } else {
            gtk_dialog_add_buttons(GTK_DIALOG(dialog), "_Cancel", GTK_RESPONSE_CANCEL, "_OK", GTK_RESPONSE_OK,
                                   nullptr);
        }
        struct Pending {
            std::string operation;
            std::shared_ptr<Reply> reply;
        };
        auto* pending = new Pending{operation, std::move(reply)};
        g_signal_connect_data(
            dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                auto* p = static_cast<Pending*>(data);
                if (p->operation == "message") {
                    p->reply->resolve("null");
                } else {
                    p->reply->resolve(response == GTK_RESPONSE_YES || response == GTK_RESPONSE_OK ? "true"
                                                                                                  : "false");
                }
                gtk_widget_destroy(GTK_WIDGET(d));
            }),
            pending, [](gpointer data, GClosure*) { delete static_cast<Pending*>(data); }, GConnectFlags(0));
        gtk_widget_show(dialog);
        return;
    }

    bool save = operation == "save";
    bool directory = !save && json_bool(args, "directory");
    bool multiple = !save && json_bool(args, "multiple");
    GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                              : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(title.empty() ? nullptr : title.c_str(),
                                                                parent, action, nullptr, nullptr);
    GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_select_multiple(files, multiple);
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
    std::string default_path = json_text_or(args, "defaultPath", "");
    if (!default_path.empty()) {
        if (g_file_test(default_path.c_str(), G_FILE_TEST_IS_DIR)) {
            gtk_file_chooser_set_current_folder(files, default_path.c_str());
        } else if (save) {
            gchar* folder = g_path_get_dirname(default_path.c_str());
            gchar* base = g_path_get_basename(default_path.c_str());
            if (g_file_test(folder, G_FILE_TEST_IS_DIR)) gtk_file_chooser_set_current_folder(files, folder);
            gtk_file_chooser_set_current_name(files, base);
            g_free(folder);
            g_free(base);
        } else {
            gtk_file_chooser_set_filename(files, default_path.c_str());
        }
    }
    if (args.is_object() && args.contains("filters") && args["filters"].is_array()) {
        for (const auto& f : args["filters"]) {
            if (!f.is_object()) continue;
            GtkFileFilter* filter = gtk_file_filter_new();
            gtk_file_filter_set_name(filter, json_text_or(f, "name", "").c_str());
            if (f.contains("extensions") && f["extensions"].is_array()) {
                for (const auto& ext : f["extensions"]) {
                    if (!ext.is_string()) continue;
                    std::string pattern = "*." + ext.get<std::string>();
                    gchar* lower = g_ascii_strdown(pattern.c_str(), -1);
                    gchar* upper = g_ascii_strup(pattern.c_str(), -1);
                    gtk_file_filter_add_pattern(filter, lower);
                    gtk_file_filter_add_pattern(filter, upper);
                    g_free(lower);
                    g_free(upper);
                }
            }
            gtk_file_chooser_add_filter(files, filter);
        }
    }
    struct Pending {
        bool multiple;
        std::shared_ptr<Reply> reply;
    };
    auto* pending = new Pending{multiple, std::move(reply)};
    g_signal_connect_data(
        chooser, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
            auto* p = static_cast<Pending*>(data);
            Json result;  // null when cancelled
            if (response == GTK_RESPONSE_ACCEPT) {
                GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                std::vector<std::string> paths;
                for (GSList* n = names; n; n = n->next) {
                    paths.emplace_back(static_cast<char*>(n->data));
                    g_free(n->data);
                }
                g_slist_free(names);
                if (p->multiple) {
                    result = paths;
                } else if (!paths.empty()) {
                    result = paths.front();
                }
            }
            p->reply->resolve(result.dump());
            g_object_unref(d);
        }),
        pending, [](gpointer data, GClosure*) { delete static_cast<Pending*>(data); }, GConnectFlags(0));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

DesktopShell::DesktopShell(const AppContext& context, const CommandRegistry& registry,
                           std::shared_ptr<StateRegistry> states)
    : impl_(std::make_unique<Impl>(context, registry, std::move(states))) {}

DesktopShell::~DesktopShell() {
    impl_->events->detach();
    if (impl_->window) gtk_widget_destroy(impl_->window);
}

const AppHandle& DesktopShell::app() const {
    return impl_->app;
}

GtkWindow* DesktopShell::window() const {
    return GTK_WINDOW(impl_->window);
}

WebKitWebView* DesktopShell::web_view() const {
    return impl_->view;
}

void DesktopShell::open() {
    Impl* impl = impl_.get();
    const WindowSettings& settings = impl->context.windows.front();

    WebKitWebContext* web_context = webkit_web_context_get_default();
    static bool scheme_registered = false;
    static Impl* scheme_owner = nullptr;
    scheme_owner = impl;
    if (!scheme_registered) {
        scheme_registered = true;
        webkit_web_context_register_uri_scheme(
            web_context, "quorvel",
            [](WebKitURISchemeRequest* request, gpointer) {
                if (scheme_owner) {
                    scheme_owner->serve(request);
                } else {
                    GError* error =
                        g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CLOSED, "the window is closed");
                    webkit_uri_scheme_request_finish_error(request, error);
                    g_error_free(error);
                }
            },
            nullptr, nullptr);
        webkit_security_manager_register_uri_scheme_as_secure(
            webkit_web_context_get_security_manager(web_context), "quorvel");
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "quorvel", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::quorvel",
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* message,
                                    WebKitScriptMessageReply* reply, gpointer data) -> gboolean {
                         static_cast<Impl*>(data)->handle_message(message, reply);
                         return TRUE;
                     }),
                     impl);
    WebKitUserScript* script =
        webkit_user_script_new(kPageScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);

    impl->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                              "user-content-manager", content, nullptr));
    g_object_unref(content);
    WebKitSettings* web_settings = webkit_web_view_get_settings(impl->view);
    webkit_settings_set_enable_javascript(web_settings, TRUE);
    webkit_settings_set_enable_developer_extras(web_settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(web_settings, FALSE);

    g_signal_connect(impl->view, "decide-policy",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType type, gpointer data) -> gboolean {
                         return static_cast<Impl*>(data)->decide_policy(decision, type);
                     }),
                     impl);

    // File drops: the page hears enter/over/leave/drop with the dropped files' paths.
    g_signal_connect(
        impl->view, "drag-motion",
        G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gint x, gint y, guint, gpointer data) -> gboolean {
            auto* self = static_cast<Impl*>(data);
            if (!self->drag_inside) {
                self->drag_inside = true;
                self->drag_enter_pending = true;
            } else if (!self->drag_enter_pending) {
                self->emit_drag("shell:drag-over", {}, x, y);
            }
            return FALSE;
        }),
        impl);
    g_signal_connect(impl->view, "drag-leave",
                     G_CALLBACK(+[](GtkWidget*, GdkDragContext*, guint, gpointer data) {
                         auto* self = static_cast<Impl*>(data);
                         self->drag_inside = false;
                         if (!self->dropping) self->emit_drag("shell:drag-leave", {}, 0, 0);
                     }),
                     impl);
    g_signal_connect(
        impl->view, "drag-drop",
        G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer data) -> gboolean {
            static_cast<Impl*>(data)->dropping = true;
            return FALSE;
        }),
        impl);
    g_signal_connect(impl->view, "drag-data-received",
                     G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gint x, gint y, GtkSelectionData* selection,
                                    guint, guint, gpointer data) {
                         auto* self = static_cast<Impl*>(data);
                         std::vector<std::string> paths;
                         if (gchar** uris = gtk_selection_data_get_uris(selection)) {
                             for (gchar** u = uris; *u; ++u) {
                                 if (gchar* file = g_filename_from_uri(*u, nullptr, nullptr)) {
                                     paths.emplace_back(file);
                                     g_free(file);
                                 }
                             }
                             g_strfreev(uris);
                         }
                         if (self->dropping) {
                             self->dropping = false;
                             self->drag_inside = false;
                             self->drag_enter_pending = false;
                             self->emit_drag("shell:drag-drop", std::move(paths), x, y);
                         } else if (self->drag_enter_pending) {
                             self->drag_enter_pending = false;
                             self->emit_drag("shell:drag-enter", std::move(paths), x, y);
                         }
                     }),
                     impl);

    impl->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_set_name(impl->window, settings.label.c_str());
    gtk_window_set_title(GTK_WINDOW(impl->window), settings.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(impl->window), settings.width, settings.height);
    GdkGeometry hints{};
    hints.min_width = settings.min_width;
    hints.min_height = settings.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(impl->window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(GTK_WINDOW(impl->window), settings.resizable);
    g_signal_connect(impl->window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         auto* self = static_cast<Impl*>(data);
                         self->events->detach();
                         self->window = nullptr;
                         self->view = nullptr;
                     }),
                     impl);
    gtk_container_add(GTK_CONTAINER(impl->window), GTK_WIDGET(impl->view));
    impl->events->attach(impl->view, impl->events);

    std::string page = std::string(kAppOrigin) + "/" + settings.page;
    webkit_web_view_load_uri(impl->view, page.c_str());
    gtk_widget_show_all(impl->window);
    gtk_window_present(GTK_WINDOW(impl->window));
}

}  // namespace quorvel
