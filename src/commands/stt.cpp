// Commands of speech to text: the voice-model status, downloads and their cancel, dictation, and the
// recording kept from a dictation that found no working voice model.
#include "commands/families.h"
#include "core/runtime.h"
#include "inference/model_hub.h"
#include "inference/model_paths.h"
#include "inference/stt/dictation.h"
#include "inference/stt/registry/speech_download.h"
#include "inference/stt/stt_state.h"

namespace quorvel {

namespace {

SttState& stt_of(const CommandContext& ctx) {
    return *ctx.state<SttState>();
}

// What a finished transcription answers: {"text": ...}.
OrderedJson transcript_answer(std::string text) {
    OrderedJson result;
    result["text"] = std::move(text);
    return result;
}

CaptureSupervisor& capture_of(const CommandContext& ctx) {
    return *ctx.state<CaptureSupervisor>();
}

}  // namespace

void register_stt_commands(CommandRegistry& registry) {
    registry.add({"stt_status",
                  CommandMode::Async,
                  {state<SttState>("stt")},
                  [](CommandContext& ctx) -> Result<OrderedJson> {
                      QV_TRY_ASSIGN(auto folder, models_dir());
                      auto status = stt_status_json(folder, recommended_whisper_model());
                      status["keptRecording"] = stt_of(ctx).kept.held();
                      return status;
                  }});
    registry.add({"download_stt",
                  CommandMode::Async,
                  {state<SttState>("stt"), optional_arg("modelId", ArgType::text())},
                  [](CommandContext& ctx) -> Result<OrderedJson> {
                      QV_TRY_ASSIGN(auto folder, models_dir());
                      SttState& stt = stt_of(ctx);
                      SttDownloadEnv env;
                      env.hub_base = model_hub_base_url();
                      env.app = ctx.app();
                      auto model_id = ctx.optional_text("modelId");
                      QV_TRY_STATUS(Runtime::instance().run_blocking<Unit>(
                          "voice model download", codes::kIo, [&]() -> Result<Unit> {
                              QV_TRY_STATUS(download_stt_models(model_id, folder, stt.download_cancel, env));
                              return Unit{};
                          }));
                      return OrderedJson(nullptr);
                  }});
    registry.add({"cancel_stt_download",
                  CommandMode::Sync,
                  {state<SttState>("stt")},
                  [](CommandContext& ctx) -> Result<OrderedJson> {
                      stt_of(ctx).download_cancel.store(true);
                      return OrderedJson(nullptr);
                  }});
    registry.add({"start_dictation",
                  CommandMode::Sync,
                  {state<SttState>("stt"), state<CaptureSupervisor>("capture")},
                  [](CommandContext& ctx) -> Result<OrderedJson> {
                      QV_TRY_STATUS(start_dictation(stt_of(ctx), capture_of(ctx)));
                      return OrderedJson(nullptr);
                  }});
    registry.add({"stop_dictation",
                  CommandMode::Async,
                  {state<SttState>("stt"), state<CaptureSupervisor>("capture")},
                  [](CommandContext& ctx) -> Result<OrderedJson> {
                      QV_TRY_ASSIGN(auto text,
                                    stop_dictation(stt_of(ctx), capture_of(ctx), default_dictation_env()));
                      return transcript_answer(std::move(text));
                  }});
    registry.add({"cancel_dictation",
                  CommandMode::Sync,
                  {state<CaptureSupervisor>("capture")},
                  [](CommandContext& ctx) -> Result<OrderedJson> {
                      (void)discard_capture(capture_of(ctx));
                      return OrderedJson(nullptr);
                  }});
    registry.add({"start_dictation_hands_free",
                  CommandMode::Async,
                  {state<CaptureSupervisor>("capture")},
                  [](CommandContext& ctx) -> Result<OrderedJson> {
                      QV_TRY_STATUS(start_dictation_hands_free(ctx.app(), ctx.state<CaptureSupervisor>(),
                                                               default_dictation_env()));
                      return OrderedJson(nullptr);
                  }});
    registry.add({"transcribe_kept_dictation",
                  CommandMode::Async,
                  {state<SttState>("stt")},
                  [](CommandContext& ctx) -> Result<OrderedJson> {
                      QV_TRY_ASSIGN(auto text,
                                    transcribe_kept_recording(stt_of(ctx), default_dictation_env()));
                      return transcript_answer(std::move(text));
                  }});
    registry.add({"discard_kept_dictation",
                  CommandMode::Sync,
                  {state<SttState>("stt")},
                  [](CommandContext& ctx) -> Result<OrderedJson> {
                      (void)stt_of(ctx).kept.discard();
                      return OrderedJson(nullptr);
                  }});
}

}  // namespace quorvel
