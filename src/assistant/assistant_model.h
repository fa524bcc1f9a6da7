// The local model as the assistant calls it: the cleaned-up generation, the raw streaming generation and
// the cancel flag, held as values so tests hand in a scripted model. A source makes one per command, so
// a command that fails before it needs the model never starts the engine.
#pragma once

#include "core/app_error.h"
#include "data_pool/sql_generator.h"
#include "inference/engine.h"
#include "knowledge/model_calls.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace quorvel {

// Receives the bytes of each generated token as they come (a character may be split between calls).
using TokenBytesSink = std::function<void(std::string_view bytes)>;
// The prompt goes to the model unchanged (no suffix), and the reply comes back unchanged (no strip).
// Cancelling ends it early with success.
using RawGenerator = std::function<Status(std::string_view prompt, const GenerationParams& params,
                                          const TokenBytesSink& on_bytes)>;

struct AssistantModel {
    TextGenerator generate;           // generate_text: no-think suffix, reasoning removed, trimmed
    RawGenerator stream;              // the token loop, for generate_ai
    std::function<bool()> cancelled;  // whether a cancel arrived since the last generation began
    // check_prompt_length against the loaded model: refuses, without reading it, a prompt too long for
    // the model whatever its text. Unset when the model cannot tell; a generation checks again anyway.
    std::function<Status(std::string_view prompt)> check_length;
};

using AssistantModelSource = std::function<Result<AssistantModel>()>;

// The shared engine of `state`, created on first use.
AssistantModelSource engine_model_source(std::shared_ptr<AiState> state);
AssistantModel engine_model(std::shared_ptr<AiEngine> engine);

// The SQL step of the pool generator through the model's generation: greedy, at most 400 new tokens, so
// one script answers the SQL, its retry and the narration in call order.
class ModelSqlWriter : public SqlWriter {
  public:
    explicit ModelSqlWriter(const AssistantModel& model) : model_(model) {}
    Result<SqlReply> write(const std::string& prompt) override;

  private:
    const AssistantModel& model_;
};

}  // namespace quorvel
