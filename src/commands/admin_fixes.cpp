// Commands of the object-level audits and the bulk fixes: duplicates and their merge advice, field
// population, ownership, the previews with their writes, the closed-lost stages and the org-health
// verdict over four audit results.
#include "admin/admin_fields.h"
#include "admin/bulk_fixes.h"
#include "admin/duplicates.h"
#include "admin/field_population.h"
#include "admin/fix_writes.h"
#include "admin/org_health.h"
#include "admin/record_ownership.h"
#include "commands/admin_command_args.h"
#include "commands/command_env.h"
#include "commands/families.h"
#include "inference/engine.h"

namespace quorvel {

namespace {

namespace jr = json_record;

using namespace admin_command_args;

// Registers the object-level audits, the bulk fixes and the org-health verdict. The audits read
// the org and answer at once. A fix takes two calls: a preview command stores what it found in the
// shared fix_previews store, and an apply command later hands that store to apply_previewed_write
// together with the chosen record ids. Both calls must use the same connection and the same
// purpose. The narrations read audit results sent back by the caller and need the AI state but no
// connection.
template <typename R>
R read_arg(const CommandContext& ctx, const std::string& key, const jr::Shape<R>& shape) {
    R result;
    (void)jr::read_record(ctx.json(key), shape, result);  // checked when the call was decoded
    return result;
}

// Only null selects the fallback; a 0 that was sent is passed on as 0.
std::uint64_t unsigned_or(const CommandContext& ctx, const std::string& key, std::uint64_t fallback) {
    return ctx.json(key).is_null() ? fallback : ctx.unsigned_int(key);
}

// The preview kept for the write that may follow, then answered.
OrderedJson kept_preview(const CommandContext& ctx, FixPurpose purpose, const TakenPreview& taken) {
    // Stored under the connection and purpose before the answer is built, so the preview is
    // already in the store when the caller sees it.
    fix_previews().remember(ctx.text("connectionId"), purpose, taken);
    return record_preview_to_json(taken.preview);
}

// Shared end of the two apply commands. The record function builds what is written for one record
// from its id, so the commands differ only in that function and in the purpose. A command using
// this must declare connectionId, objectName and recordIds, which are read here by name.
Result<OrderedJson> apply_fix(const CommandContext& ctx, FixPurpose purpose,
                              std::function<RecordJson(const std::string&)> record) {
    FixWrite write{ctx.text("connectionId"), ctx.text("objectName"), ctx.text_list("recordIds"), purpose,
                   std::move(record)};
    // Takes the same store that kept_preview fills, which ties the write to an earlier preview. An
    // error is returned in place of a summary.
    QV_TRY_ASSIGN(WriteSummary summary,
                  apply_previewed_write(org_of(ctx), db_of(ctx), fix_previews(), write));
    return write_summary_json(summary);
}

}  // namespace

void register_admin_fix_commands(CommandRegistry& registry) {
    const ArgType text = ArgType::text();
    const ArgType text_list = ArgType::list(ArgType::text());
    // These two descriptors are reused in the argument lists below, so the names "db" and
    // "connectionId" are spelled once for all the commands that reach the org.
    const auto db = state<DbHandle>("db");
    const auto connection = arg("connectionId", text);

    registry.add({"detect_duplicates",
                  CommandMode::Async,
                  {db, connection, arg("objectName", text), arg("fieldName", text),
                   optional_arg("minCount", ArgType::unsigned_int())},
                  [](CommandContext& ctx) -> Result<OrderedJson> {
                      // Groups are sought on one field of one object. minCount may be left null,
                      // and kDefaultDuplicateMinCount then applies.
                      QV_TRY_ASSIGN(
                          auto result,
                          detect_duplicates(org_of(ctx), ctx.text("objectName"), ctx.text("fieldName"),
                                            unsigned_or(ctx, "minCount", kDefaultDuplicateMinCount)));
                      return duplicate_scan_to_json(result);
                  }});
    // Follows up on one group of detect_duplicates: the caller repeats the object and field and
    // adds the value whose records it wants to see.
    registry.add({"inspect_duplicate_group",
                  CommandMode::Async,
                  {db, connection, arg("objectName", text), arg("fieldName", text), arg("value", text)},
                  [](CommandContext& ctx) -> Result<OrderedJson> {
                      QV_TRY_ASSIGN(auto detail,
                                    inspect_duplicate_group(org_of(ctx), ctx.text("objectName"),
                                                            ctx.text("fieldName"), ctx.text("value")));
                      return duplicate_group_detail_to_json(detail);
                  }});
    registry.add({"narrate_duplicate_merge",
                  CommandMode::Async,
                  {state<AiState>("state"), arg("detail", result_type(duplicate_group_detail_shape))},
                  [](CommandContext& ctx) -> Result<OrderedJson> {
                      // The argument is called "detail", so read_arg is used with its key;
                      // read_result would look for "result".
                      return narrate(ctx, duplicate_merge_narration(
                                              read_arg(ctx, "detail", duplicate_group_detail_shape())));
                  }});

    registry.add(
        {"analyse_field_population",
         CommandMode::Async,
         {db, connection, arg("objectName", text), optional_arg("sampleLimit", ArgType::unsigned_int())},
         [](CommandContext& ctx) -> Result<OrderedJson> {
             // The sample limit is handed to the audit as sent, or as kDefaultPopulationSample
             // when null.
             QV_TRY_ASSIGN(auto result, analyse_field_population(
                                            org_of(ctx), ctx.text("objectName"),
                                            unsigned_or(ctx, "sampleLimit", kDefaultPopulationSample)));
             return field_population_to_json(result);
         }});

    // Only reports on ownership and stores no preview, so it does not prepare a reassignment;
    // preview_owner_reassignment does that.
    registry.add({"analyse_record_ownership",
                  CommandMode::Async,
                  {db, connection, arg("objectName", text)},
                  [](CommandContext& ctx) -> Result<OrderedJson> {
                      QV_TRY_ASSIGN(auto result,
                                    analyse_record_ownership(org_of(ctx), ctx.text("objectName")));
                      return ownership_to_json(result);
                  }});
    registry.add({"preview_owner_reassignment",
                  CommandMode::Async,
                  {db, connection, arg("objectName", text), arg("fromOwnerId", text)},
                  [](CommandContext& ctx) -> Result<OrderedJson> {
                      QV_TRY_ASSIGN(auto taken,
                                    preview_owner_reassignment(org_of(ctx), ctx.text("objectName"),
                                                               ctx.text("fromOwnerId")));
                      // The purpose must equal the one in apply_owner_reassignment, since a
                      // preview kept under another purpose is filed as one for a different kind of
                      // fix.
                      return kept_preview(ctx, FixPurpose::OwnerReassignment, taken);
                  }});
    registry.add(
        {"apply_owner_reassignment",
         CommandMode::Async,
         {db, connection, arg("objectName", text), arg("recordIds", text_list), arg("newOwnerId", text)},
         [](CommandContext& ctx) -> Result<OrderedJson> {
             // The new owner is copied into the function, so each record gets the same owner and
             // the function does not depend on the context. For the id "A" and the owner "B" it
             // yields Id "A" and OwnerId "B".
             return apply_fix(ctx, FixPurpose::OwnerReassignment,
                              [owner = ctx.text("newOwnerId")](const std::string& id) {
                                  return RecordJson{{"Id", id}, {"OwnerId", owner}};
                              });
         }});

    registry.add({"preview_field_value_records",
                  CommandMode::Async,
                  {db, connection, arg("objectName", text), arg("fieldName", text), arg("value", text)},
                  [](CommandContext& ctx) -> Result<OrderedJson> {
                      QV_TRY_ASSIGN(auto taken,
                                    preview_field_value_records(org_of(ctx), ctx.text("objectName"),
                                                                ctx.text("fieldName"), ctx.text("value")));
                      // Filed as a field update, the purpose that apply_field_update writes under.
                      return kept_preview(ctx, FixPurpose::FieldUpdate, taken);
                  }});
    registry.add({"preview_stale_close",
                  CommandMode::Async,
                  {db, connection, arg("kind", text), optional_arg("inactiveDays", ArgType::u32())},
                  [](CommandContext& ctx) -> Result<OrderedJson> {
                      // The argument is declared as u32, so the value read as a wider integer is
                      // narrowed back to its declared range.
                      const auto days = static_cast<std::uint32_t>(
                          unsigned_or(ctx, "inactiveDays", kDefaultStaleCloseDays));
                      QV_TRY_ASSIGN(auto taken, preview_stale_close(org_of(ctx), ctx.text("kind"), days));
                      // Shares its purpose with preview_field_value_records, because closing stale
                      // records is also carried out by setting a field through apply_field_update.
                      return kept_preview(ctx, FixPurpose::FieldUpdate, taken);
                  }});
    registry.add({"list_closed_lost_stages",
                  CommandMode::Async,
                  {db, connection},
                  [](CommandContext& ctx) -> Result<OrderedJson> {
                      QV_TRY_ASSIGN(auto stages, list_closed_lost_stages(org_of(ctx)));
                      // The stages convert to JSON directly, so no writer function is needed as
                      // for the other results.
                      return OrderedJson(stages);
                  }});
    registry.add({"apply_field_update",
                  CommandMode::Async,
                  {db, connection, arg("objectName", text), arg("recordIds", text_list),
                   arg("fieldName", text), arg("value", text)},
                  [](CommandContext& ctx) -> Result<OrderedJson> {
                      const std::string field = ctx.text("fieldName");
                      // The field name comes from the caller and becomes a key in each record, so
                      // its form is checked before the write is set up. The owner reassignment
                      // needs no such check, as its keys are fixed.
                      QV_TRY_STATUS(require_api_name(field, "field"));
                      // Field and value are captured by copy and repeated for each id: "StageName"
                      // with "Closed Lost" gives a record holding its Id and StageName set to
                      // "Closed Lost". The value is written as text, as it was received.
                      return apply_fix(ctx, FixPurpose::FieldUpdate,
                                       [field, value = ctx.text("value")](const std::string& id) {
                                           RecordJson record = RecordJson::object();
                                           record["Id"] = id;
                                           record[field] = value;
                                           return record;
                                       });
                  }});

    // All four audit results are required, so the caller must have run those audits first; nothing
    // is fetched from the org here.
    registry.add({"narrate_org_health",
                  CommandMode::Async,
                  {state<AiState>("state"), arg("inactive", result_type(inactive_owners_shape)),
                   arg("stale", result_type(stale_records_shape)),
                   arg("quality", result_type(data_quality_result_shape)),
                   arg("gaps", result_type(referential_gaps_result_shape))},
                  [](CommandContext& ctx) -> Result<OrderedJson> {
                      // The members are filled by position, so the order of these reads has to
                      // follow the order in OrgHealthInput. Each key is paired with the shape it
                      // was declared with above.
                      OrgHealthInput input{read_arg(ctx, "inactive", inactive_owners_shape()),
                                           read_arg(ctx, "stale", stale_records_shape()),
                                           read_arg(ctx, "quality", data_quality_result_shape()),
                                           read_arg(ctx, "gaps", referential_gaps_result_shape())};
                      return narrate(ctx, org_health_narration(input));
                  }});
}

}  // namespace quorvel
