// The question-to-SQL loop.
#include "data_pool/sql_generator.h"

#include "core/ascii_case.h"
#include "core/white_space.h"
#include "data_pool/safety.h"
#include "inference/engine.h"
#include "inference/text_steps.h"

#include <ctime>

namespace quorvel {

namespace {

AppError no_working_query(const std::string& reason) {
    return make_app_error_owned(codes::kInference, "could not produce a working query: " + reason);
}

}  // namespace

Result<SqlReply> EngineSqlWriter::write(const std::string& prompt) {
    const std::string sent = add_no_think_suffix(engine_, prompt);
    QV_TRY_ASSIGN(std::string text,
                  run_generation(engine_, sent, GenerationParams{0.0f, 1.0f, 0, kSqlMaxTokens}));
    // The run cleared the flag when it began, so a set flag now means a cancel arrived during it.
    return SqlReply{std::move(text), engine_.cancel.load()};
}

std::string extract_sql_statement(std::string_view reply) {
    std::string text(trim_unicode_white_space(strip_think_tags(reply)));
    if (text.starts_with("```")) {
        std::string_view rest = std::string_view(text).substr(3);
        while (rest.starts_with("sql"))
            rest.remove_prefix(3);
        const std::string_view trimmed = trim_unicode_white_space(rest);
        rest = trimmed.empty() ? std::string_view()
                               : rest.substr(static_cast<size_t>(trimmed.data() - rest.data()));
        const size_t fence = rest.find("```");
        text = std::string(fence == std::string_view::npos ? rest : rest.substr(0, fence));
    }
    const std::string lowered = ascii_lowered(text);
    const size_t select = lowered.find("select"), with = lowered.find("with");
    const size_t start = std::min(select, with);
    if (start != std::string::npos) text = text.substr(start);
    const size_t semicolon = text.find(';');
    if (semicolon != std::string::npos) text.resize(semicolon);
    return std::string(trim_unicode_white_space(text));
}

std::string missing_column_hint(const std::string& message, const std::vector<SchemaTable>& tables) {
    const std::string lowered = ascii_lowered(message);
    if (lowered.find("not found") == std::string::npos &&
        lowered.find("does not exist") == std::string::npos &&
        lowered.find("referenced column") == std::string::npos)
        return {};
    const size_t open = message.find('"');
    const size_t close = open == std::string::npos ? open : message.find('"', open + 1);
    if (close == std::string::npos) return {};
    const std::string name = message.substr(open + 1, close - open - 1);
    for (const SchemaTable& table : tables) {
        for (const SchemaColumn& column : table.columns) {
            if (ascii_iequals(column.name, name))
                return " The column \"" + name + "\" is in table \"" + table.name +
                       "\" - reference it there.";
        }
    }
    return {};
}

std::string local_today() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &local);
    return text;
}

Result<GeneratedQuery> generate_pool_sql(SqlWriter& writer, PoolSource& source,
                                         const std::vector<SchemaTable>& tables, std::string_view question,
                                         const std::vector<PriorTurn>& history,
                                         const SqlGenerationOptions& options) {
    const std::string today = options.today.empty() ? local_today() : options.today;
    std::optional<std::string> feedback;
    for (int attempt = 0; attempt < 2; ++attempt) {
        const std::string prompt = build_sql_prompt(tables, question, history, today, feedback);
        QV_TRY_ASSIGN(SqlReply reply, writer.write(prompt));
        // A reply cut short may have lost a WHERE clause and would answer a broader question.
        if (reply.cancelled) return no_working_query("cancelled");
        const std::string sql = extract_sql_statement(reply.text);
        if (Status checked = check_read_only_sql(sql); !checked.ok()) {
            feedback = checked.error().to_text() + ". Output only a single read-only SELECT query.";
            continue;
        }
        auto ran = run_pool_source_query(source, sql, options.time_limit);
        if (ran.ok()) return ran;
        const std::string& message = ran.error().message;
        feedback = message + "." + missing_column_hint(message, tables) +
                   " Use only the exact quoted column names from the schema.";
    }
    return no_working_query(feedback && !feedback->empty() ? *feedback : "unknown error");
}

Result<GeneratedQuery> generate_pool_sql(AiEngine& engine, PoolSource& source,
                                         const std::vector<SchemaTable>& tables, std::string_view question,
                                         const std::vector<PriorTurn>& history) {
    EngineSqlWriter writer(engine);
    return generate_pool_sql(writer, source, tables, question, history);
}

}  // namespace quorvel
