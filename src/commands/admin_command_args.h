// What the org-audit command families share: audit results taken back as arguments, the narration
// call, and the org behind a call's connection.
#pragma once

#include "admin/admin_org.h"
#include "admin/narration.h"
#include "assistant/assistant_model.h"
#include "commands/command_env.h"
#include "core/json_record.h"
#include "inference/engine.h"

#include <string>
#include <utility>

namespace quorvel::admin_command_args {

// An argument read as the record `shape` describes; the call is refused before the body runs when it
// does not fit.
template <typename R>
ArgType result_type(const json_record::Shape<R>& (*shape)()) {
    return ArgType::record(std::string(shape().name), [shape](const Json& value) {
        R ignored;
        return json_record::read_record(value, shape(), ignored);
    });
}

template <typename R>
R read_result(const CommandContext& ctx, const json_record::Shape<R>& shape) {
    R result;
    (void)json_record::read_record(ctx.json("result"), shape, result);  // checked when the call was decoded
    return result;
}

inline Result<OrderedJson> narrate(const CommandContext& ctx, Narration narration) {
    QV_TRY_ASSIGN(std::string text,
                  run_narration(engine_model_source(ctx.state<AiState>()), std::move(narration)));
    return OrderedJson(std::move(text));
}

inline AdminOrg org_of(const CommandContext& ctx) {
    return connected_admin_org(env_for(ctx), db_of(ctx), ctx.text("connectionId"));
}

}  // namespace quorvel::admin_command_args
