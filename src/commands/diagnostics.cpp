// Commands of the diagnostics log: add a page error, read, clear, and tell the path.
#include "commands/families.h"
#include "diagnostics/diagnostics_log.h"

namespace quorvel {

void register_diagnostics_commands(CommandRegistry& registry) {
    registry.add({"clear_diagnostics", CommandMode::Async, {}, [](CommandContext&) -> Result<OrderedJson> {
                      clear_diagnostics_files();
                      return OrderedJson();
                  }});
    registry.add({"diagnostics_path", CommandMode::Async, {}, [](CommandContext&) -> Result<OrderedJson> {
                      auto path = diagnostics_log_path();
                      return OrderedJson(path ? path->string() : std::string());
                  }});
    registry.add({"log_frontend_error",
                  CommandMode::Async,
                  {arg("kind", ArgType::text()), arg("message", ArgType::text())},
                  [](CommandContext& ctx) -> Result<OrderedJson> {
                      append_diagnostics_line(ctx.text("kind"), ctx.text("message"));
                      return OrderedJson();
                  }});
    // A log that cannot be written is no log at all: the answer says so rather than show an empty one.
    registry.add({"read_diagnostics", CommandMode::Async, {}, [](CommandContext&) -> Result<OrderedJson> {
                      if (auto problem = diagnostics_log_problem())
                          return make_app_error_owned(codes::kIo, std::move(*problem));
                      return OrderedJson(read_diagnostics_text());
                  }});
}

}  // namespace quorvel
