// Commands of the page itself: its preferences, kept in the data folder so that a restart finds them
// whatever address browser mode serves the page at.
#include "commands/command_env.h"
#include "commands/families.h"
#include "db/page_preferences.h"

namespace quorvel {

void register_page_commands(CommandRegistry& registry) {
    registry.add({"get_page_preferences",
                  CommandMode::Async,
                  {state<DbHandle>("db")},
                  [](CommandContext& ctx) -> Result<OrderedJson> {
                      QV_TRY_ASSIGN(auto kept, load_page_preferences(db_of(ctx)));
                      OrderedJson out = OrderedJson::object();
                      for (auto& [key, value] : kept)
                          out[key] = std::move(value);
                      return out;
                  }});
    registry.add(
        {"set_page_preference",
         CommandMode::Async,
         {state<DbHandle>("db"), arg("key", ArgType::text()), optional_arg("value", ArgType::text())},
         [](CommandContext& ctx) -> Result<OrderedJson> {
             QV_TRY_STATUS(store_page_preference(db_of(ctx), ctx.text("key"), ctx.optional_text("value")));
             return OrderedJson(nullptr);
         }});
}

}  // namespace quorvel
