// Plugin operations of the shell. Network and process work leaves the caller's thread; every call is
// answered exactly once.
#include "shell/bridge.h"

#include "core/json_arguments.h"
#include "core/runtime.h"
#include "shell/opener.h"
#include "shell/process_control.h"
#include "shell/updater.h"

#include <chrono>
#include <cstdio>
#include <thread>

namespace quorvel {
namespace {

std::optional<std::string> text_arg(const Json& args, const char* key) {
    if (!args.is_object()) return std::nullopt;
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

void answer(const std::shared_ptr<Reply>& reply, const Result<OrderedJson>& outcome) {
    if (outcome.ok()) {
        reply->resolve(outcome.value().dump());
    } else {
        reply->reject(app_error_json_text(outcome.error()));
    }
}

AppError missing_arg(const std::string& name, const char* key) {
    return make_app_error_owned(codes::kValidation, "invalid args `" + std::string(key) + "` for command `" +
                                                        name + "`: command " + name +
                                                        " missing required key " + key);
}

}  // namespace

ShellBridge::ShellBridge(const AppContext& context, const CommandRegistry& registry, AppHandle app,
                         DialogHost* dialogs)
    : context_(context), registry_(registry), app_(std::move(app)), dialogs_(dialogs) {}

bool ShellBridge::call(const std::string& name, Json args, std::shared_ptr<Reply> reply) {
    if (name.rfind("plugin:", 0) == 0) return call_plugin(name, args, reply);
    CommandCall call;
    call.name = name;
    call.arguments = std::move(args);
    call.reply = std::move(reply);
    call.app = app_;
    std::lock_guard lock(dispatch_mutex_);
    return dispatch_command(registry_, std::move(call));
}

bool ShellBridge::call(const std::string& name, std::shared_ptr<const ArgumentsDocument> args,
                       std::shared_ptr<Reply> reply) {
    if (name.rfind("plugin:", 0) == 0)
        return call_plugin(name, document_element_to_json(args->root()), reply);
    CommandCall call;
    call.name = name;
    call.document = std::move(args);
    call.reply = std::move(reply);
    call.app = app_;
    std::lock_guard lock(dispatch_mutex_);
    return dispatch_command(registry_, std::move(call));
}

std::optional<ShellBridge::StreamedArgument> ShellBridge::streamed_argument(
    const std::string& command) const {
    if (command.rfind("plugin:", 0) == 0) return std::nullopt;
    const CommandSpec* spec = registry_.find(command);
    if (!spec) return std::nullopt;
    std::optional<StreamedArgument> out;
    std::vector<std::string> others;
    for (const auto& p : spec->params) {
        if (p.kind != ParamSpec::Kind::Argument) continue;
        if (p.streamed && !out)
            out = StreamedArgument{p.key, {}};
        else
            others.push_back(p.key);
    }
    if (out) out->before = std::move(others);
    return out;
}

bool ShellBridge::call_plugin(const std::string& name, const Json& args,
                              const std::shared_ptr<Reply>& reply) {
    const std::string op = name.substr(7);
    if (op == "app.version") {
        answer(reply, OrderedJson(context_.identity.version));
    } else if (op == "app.name") {
        answer(reply, OrderedJson(context_.identity.product_name));
    } else if (op == "app.identifier") {
        answer(reply, OrderedJson(context_.identity.identifier));
    } else if (op == "opener.open_url") {
        auto url = text_arg(args, "url");
        if (!url) {
            answer(reply, missing_arg(name, "url"));
        } else {
            auto opened = open_url(*url);
            answer(reply,
                   opened.ok() ? Result<OrderedJson>(OrderedJson()) : Result<OrderedJson>(opened.error()));
        }
    } else if (op == "opener.reveal") {
        auto path = text_arg(args, "path");
        if (!path) {
            answer(reply, missing_arg(name, "path"));
        } else {
            auto shown = reveal_path(*path);
            answer(reply,
                   shown.ok() ? Result<OrderedJson>(OrderedJson()) : Result<OrderedJson>(shown.error()));
        }
    } else if (op == "process.restart") {
        answer(reply, OrderedJson());
        // Leave the reply a moment to reach the page before the image is replaced.
        std::thread([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            auto failed = restart_process();
            std::fprintf(stderr, "%s\n", failed.error().to_text().c_str());
        }).detach();
    } else if (op == "updater.check" || op == "updater.install") {
        Updater updater(context_.updater, context_.identity.version);
        bool install = op == "updater.install";
        Runtime::instance().spawn([updater, install, reply] {
            if (install) {
                auto installed = updater.install();
                answer(reply, installed.ok() ? Result<OrderedJson>(OrderedJson())
                                             : Result<OrderedJson>(installed.error()));
                return;
            }
            auto offered = updater.check();
            if (!offered.ok()) return answer(reply, offered.error());
            if (!offered.value()) return answer(reply, OrderedJson());
            OrderedJson info;
            info["version"] = offered.value()->version;
            info["notes"] = offered.value()->notes;
            info["pub_date"] = offered.value()->pub_date;
            answer(reply, info);
        });
    } else if (op.rfind("dialog.", 0) == 0) {
        std::string kind = op.substr(7);
        if (kind != "message" && kind != "ask" && kind != "confirm" && kind != "open" && kind != "save") {
            return false;
        }
        if (!dialogs_) {
            answer(reply,
                   make_app_error(codes::kValidation, "Native dialogs are not available in browser mode"));
        } else {
            dialogs_->run_dialog(kind, args, reply);
        }
    } else {
        return false;
    }
    return true;
}

}  // namespace quorvel
