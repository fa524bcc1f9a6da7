// Commands of local AI models: the catalogue, hardware facts and recommendation, downloads, loading,
// cancelling a generation, and the active chat model.
#include "commands/families.h"
#include "inference/chat_loader.h"
#include "inference/engine.h"
#include "inference/hardware.h"
#include "inference/model_downloader.h"
#include "inference/model_hub.h"
#include "inference/model_paths.h"
#include "inference/recommendation.h"

#include <filesystem>
#include <system_error>

namespace quorvel {

namespace {

AiState& ai_state_of(const CommandContext& ctx) {
    return *ctx.state<AiState>();
}

OrderedJson optional_id(const std::optional<std::string>& id) {
    return id ? OrderedJson(*id) : OrderedJson(nullptr);
}

}  // namespace

void register_ai_model_commands(CommandRegistry& registry) {
    const ArgType text = ArgType::text();

    registry.add({"list_ai_models", CommandMode::Sync, {}, [](CommandContext&) -> Result<OrderedJson> {
                      OrderedJson out = OrderedJson::array();
                      // Whether each file is on disk already, so the page offers "Activate" instead of
                      // a download; without a models folder nothing is.
                      const auto folder = models_dir();
                      for (const ModelCatalogEntry& entry : builtin_model_catalogue()) {
                          OrderedJson item = model_catalog_entry_to_json(entry);
                          std::error_code ec;
                          const auto file = folder.ok() ? model_file_path(*folder, entry.id) : std::nullopt;
                          item["downloaded"] = file && std::filesystem::is_regular_file(*file, ec);
                          out.push_back(std::move(item));
                      }
                      return out;
                  }});
    registry.add({"get_ai_hardware_info", CommandMode::Sync, {}, [](CommandContext&) -> Result<OrderedJson> {
                      QV_TRY_ASSIGN(auto folder, models_dir());
                      return hardware_info_to_json(read_hardware_info(folder));
                  }});
    registry.add({"recommend_ai_model", CommandMode::Sync, {}, [](CommandContext&) -> Result<OrderedJson> {
                      QV_TRY_ASSIGN(auto folder, models_dir());
                      return model_recommendation_to_json(recommend_model(read_hardware_info(folder)));
                  }});
    registry.add({"download_ai_model",
                  CommandMode::Async,
                  {state<AiState>("state"), arg("modelId", text)},
                  [](CommandContext& ctx) -> Result<OrderedJson> {
                      const std::string id = ctx.text("modelId");
                      const ModelCatalogEntry* entry = find_catalogue_model(id);
                      if (!entry)
                          return make_app_error_owned(codes::kValidation, "unknown model '" + id + "'");
                      QV_TRY_ASSIGN(auto folder, models_dir());
                      DownloadEnv env;
                      env.hub_base = model_hub_base_url();
                      env.app = ctx.app();
                      Status downloaded = download_ai_model(ai_state_of(ctx), id, folder, env);
                      if (downloaded.ok()) return OrderedJson(nullptr);
                      // The network's failures in the words the embedding model's download uses.
                      const std::optional<std::string> why = download_failure_words(downloaded.error());
                      if (!why) return std::move(downloaded).error();
                      return make_app_error_owned(
                          codes::kApi, "The model " + entry->display_name + " (" +
                                           approximate_size_words(entry->approximate_size_bytes) +
                                           ") was not downloaded: " + *why +
                                           ". Connect to the internet and download it again: the download "
                                           "picks up where it stopped.");
                  }});
    registry.add({"cancel_ai_download",
                  CommandMode::Sync,
                  {state<AiState>("state")},
                  [](CommandContext& ctx) -> Result<OrderedJson> {
                      ai_state_of(ctx).download_cancel.store(true);
                      return OrderedJson(nullptr);
                  }});
    registry.add({"load_ai_model",
                  CommandMode::Async,
                  {state<AiState>("state"), arg("modelId", text)},
                  [](CommandContext& ctx) -> Result<OrderedJson> {
                      QV_TRY_ASSIGN(auto folder, models_dir());
                      QV_TRY_STATUS(load_ai_model(ai_state_of(ctx), ctx.text("modelId"), folder));
                      return OrderedJson(nullptr);
                  }});
    registry.add({"cancel_ai_generation",
                  CommandMode::Sync,
                  {state<AiState>("state")},
                  [](CommandContext& ctx) -> Result<OrderedJson> {
                      if (auto engine = peek_ai_engine(ai_state_of(ctx))) engine->cancel.store(true);
                      return OrderedJson(nullptr);
                  }});
    registry.add({"ensure_active_ai_model",
                  CommandMode::Async,
                  {state<AiState>("state")},
                  [](CommandContext& ctx) -> Result<OrderedJson> {
                      QV_TRY_ASSIGN(auto id, restore_active_model(ai_state_of(ctx), models_dir()));
                      return optional_id(id);
                  }});
    registry.add({"get_active_ai_model",
                  CommandMode::Sync,
                  {state<AiState>("state")},
                  [](CommandContext& ctx) -> Result<OrderedJson> {
                      auto engine = peek_ai_engine(ai_state_of(ctx));
                      return optional_id(engine ? loaded_chat_model_id(*engine) : std::nullopt);
                  }});
}

}  // namespace quorvel
