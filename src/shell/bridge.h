// Where every call of the page arrives, whatever carried it: the shell's own plugin operations
// ("plugin:<area>.<operation>") and the application's commands through the dispatcher.
#pragma once

#include "lib/dispatcher.h"
#include "shell/app_context.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

// Native dialogs exist only where there is a window; browser mode has none.
class DialogHost {
  public:
    virtual ~DialogHost() = default;
    // `operation` is "message", "ask", "confirm", "open" or "save"; answers `reply` exactly once.
    virtual void run_dialog(const std::string& operation, const Json& args, std::shared_ptr<Reply> reply) = 0;
};

class ShellBridge {
  public:
    ShellBridge(const AppContext& context, const CommandRegistry& registry, AppHandle app,
                DialogHost* dialogs = nullptr);

    // Routes one call and answers it exactly once through `reply`. Returns false, without answering,
    // when no command or operation bears the name.
    bool call(const std::string& name, Json args, std::shared_ptr<Reply> reply);
    // The same for arguments parsed as a document (core/json_arguments.h), which commands read in place.
    bool call(const std::string& name, std::shared_ptr<const ArgumentsDocument> args,
              std::shared_ptr<Reply> reply);

    // The argument of `command` that a request may bring while it is still arriving (see streamed_arg),
    // and the arguments that must all come before it for that; none when the command has no such
    // argument.
    struct StreamedArgument {
        std::string key;
        std::vector<std::string> before;
    };
    std::optional<StreamedArgument> streamed_argument(const std::string& command) const;

    const AppHandle& app() const { return app_; }
    const AppContext& context() const { return context_; }
    void set_dialogs(DialogHost* dialogs) { dialogs_ = dialogs; }

  private:
    bool call_plugin(const std::string& name, const Json& args, const std::shared_ptr<Reply>& reply);

    const AppContext& context_;
    const CommandRegistry& registry_;
    AppHandle app_;
    DialogHost* dialogs_;
    std::mutex dispatch_mutex_;  // synchronous commands run one at a time, as on a single main thread
};

}  // namespace quorvel
