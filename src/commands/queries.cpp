// Commands of queries: running SOQL, listing and describing objects, the saved-query library and its
// bundle files.
#include "commands/command_env.h"
#include "commands/families.h"
#include "core/app_globals.h"
#include "core/clock.h"
#include "core/db_handle.h"
#include "export/export_path.h"
#include "query/execute_query.h"
#include "query/query_bundle.h"
#include "query/saved_queries.h"
#include "salesforce/records_json.h"
#include "salesforce/rest_api.h"

namespace quorvel {

namespace {

std::optional<std::vector<std::string>> optional_text_list(CommandContext& ctx, const std::string& key) {
    if (ctx.json(key).is_null()) return std::nullopt;
    return ctx.text_list(key);
}

}  // namespace

void register_query_commands(CommandRegistry& registry) {
    const ArgType text = ArgType::text();
    const ArgType path = ArgType::path();
    const ArgType text_list = ArgType::list(ArgType::text());

    auto run_query = [](CommandContext& ctx) -> Result<std::string> {
        return execute_query_reply(env_for(ctx), db_of(ctx), ctx.text("connectionId"), ctx.text("soql"),
                                   ctx.optional_text("queryId"), optional_text_list(ctx, "columns"),
                                   now_unix_seconds());
    };
    registry.add({"execute_query",
                  CommandMode::Async,
                  {state<DbHandle>("db"), arg("connectionId", text), arg("soql", text),
                   optional_arg("queryId", text), optional_arg("columns", text_list)},
                  [run_query](CommandContext& ctx) -> Result<OrderedJson> {
                      QV_TRY_ASSIGN(std::string reply, run_query(ctx));
                      return OrderedJson::parse(reply);
                  },
                  run_query,
                  [](CommandContext& ctx) -> Result<ReplyPieces> {
                      QV_TRY_ASSIGN(
                          std::unique_ptr<QueryReplyWriter> writer,
                          execute_query_writer(env_for(ctx), db_of(ctx), ctx.text("connectionId"),
                                               ctx.text("soql"), ctx.optional_text("queryId"),
                                               optional_text_list(ctx, "columns"), now_unix_seconds()));
                      // Pieces of about a megabyte: large enough that each write is cheap, small
                      // enough to stay in the cache and to reuse the buffers. A piece ends with the
                      // record that takes it past a megabyte, so its buffer is sized for that at once
                      // rather than doubled.
                      return ReplyPieces(
                          [writer = std::shared_ptr<QueryReplyWriter>(std::move(writer))](std::string& out) {
                              constexpr std::size_t kPiece = std::size_t{1} << 20;
                              out.reserve(out.size() + kPiece + kPiece / 16);
                              return writer->next(out, kPiece);
                          });
                  }});
    registry.add({"list_sobjects",
                  CommandMode::Async,
                  {state<DbHandle>("db"), arg("connectionId", text)},
                  [](CommandContext& ctx) -> Result<OrderedJson> {
                      QV_TRY_ASSIGN(auto items,
                                    list_sobjects(env_for(ctx), db_of(ctx), ctx.text("connectionId")));
                      OrderedJson out = OrderedJson::array();
                      for (const auto& item : items)
                          out.push_back(sobject_list_item_to_json(item));
                      return out;
                  }});
    registry.add({"describe_object",
                  CommandMode::Async,
                  {state<DbHandle>("db"), arg("connectionId", text), arg("objectName", text)},
                  [](CommandContext& ctx) -> Result<OrderedJson> {
                      QV_TRY_ASSIGN(auto describe,
                                    describe_sobject(env_for(ctx), db_of(ctx), ctx.text("connectionId"),
                                                     ctx.text("objectName")));
                      return describe_response_to_json(describe);
                  }});

    registry.add({"list_saved_queries",
                  CommandMode::Async,
                  {state<DbHandle>("db"), optional_arg("connectionId", text)},
                  [](CommandContext& ctx) -> Result<OrderedJson> {
                      QV_TRY_ASSIGN(auto rows,
                                    list_saved_queries(db_of(ctx), ctx.optional_text("connectionId")));
                      OrderedJson out = OrderedJson::array();
                      for (const auto& row : rows)
                          out.push_back(saved_query_to_json(row));
                      return out;
                  }});
    registry.add({"save_query",
                  CommandMode::Async,
                  {state<DbHandle>("db"), arg("name", text), arg("connectionId", text), arg("soqlText", text),
                   optional_arg("objectName", text)},
                  [](CommandContext& ctx) -> Result<OrderedJson> {
                      const std::int64_t now = now_unix_seconds();
                      QV_TRY_ASSIGN(auto saved,
                                    save_query(db_of(ctx), ctx.text("name"), ctx.text("connectionId"),
                                               ctx.text("soqlText"), ctx.optional_text("objectName"), now));
                      return saved_query_to_json(saved);
                  }});
    registry.add({"update_saved_query",
                  CommandMode::Async,
                  {state<DbHandle>("db"), arg("id", text), optional_arg("name", text),
                   optional_arg("soqlText", text), optional_arg("objectName", text)},
                  [](CommandContext& ctx) -> Result<OrderedJson> {
                      const std::int64_t now = now_unix_seconds();
                      QV_TRY_ASSIGN(auto updated,
                                    update_saved_query(db_of(ctx), ctx.text("id"), ctx.optional_text("name"),
                                                       ctx.optional_text("soqlText"),
                                                       ctx.optional_text("objectName"), now));
                      return saved_query_to_json(updated);
                  }});
    registry.add({"delete_saved_query",
                  CommandMode::Async,
                  {state<DbHandle>("db"), arg("id", text)},
                  [](CommandContext& ctx) -> Result<OrderedJson> {
                      QV_TRY_STATUS(delete_saved_query(db_of(ctx), ctx.text("id")));
                      return OrderedJson();
                  }});
    registry.add({"export_saved_queries_to_file",
                  CommandMode::Async,
                  {state<DbHandle>("db"), arg("filePath", path), optional_arg("queryIds", text_list),
                   optional_arg(kReplaceArgument, ArgType::boolean())},
                  [](CommandContext& ctx) -> Result<OrderedJson> {
                      // A name without a folder goes into Documents, as every export's does.
                      QV_TRY_ASSIGN(const std::string file,
                                    resolve_export_path(ctx.text("filePath"), DOCUMENTS_DIR.get()));
                      QV_TRY_ASSIGN(
                          std::uint64_t written,
                          export_saved_queries_to_file(db_of(ctx), file, optional_text_list(ctx, "queryIds"),
                                                       now_unix_seconds(), when_exists_of(ctx)));
                      return OrderedJson(written);
                  }});
    registry.add({"import_saved_queries_from_file",
                  CommandMode::Async,
                  {state<DbHandle>("db"), arg("filePath", path)},
                  [](CommandContext& ctx) -> Result<OrderedJson> {
                      QV_TRY_ASSIGN(auto summary, import_saved_queries_from_file(
                                                      db_of(ctx), ctx.text("filePath"), now_unix_seconds()));
                      return saved_query_import_summary_to_json(summary);
                  }});
}

}  // namespace quorvel
