// Questions in plain words turned into one read-only SELECT over a pool engine's tables, run, and
// answered. At most two attempts: a statement refused by the check or failing in the engine goes back to
// the model once with the error. The generation step is an interface, so tests script the replies.
// Model failures (INFERENCE_ERROR from the engine) end the call at once; a cancelled generation ends it
// with INFERENCE_ERROR "could not produce a working query: cancelled" without running anything; two
// failed attempts end it with INFERENCE_ERROR "could not produce a working query: {}".
#pragma once

#include "core/app_error.h"
#include "data_pool/query.h"
#include "data_pool/sql_prompt.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

class AiEngine;

// The result of the SQL the generator accepted and ran.
using GeneratedQuery = PoolQueryResult;

struct SqlReply {
    std::string text;
    bool cancelled = false;  // the cancel flag ended the generation early
};

// The generation step: one reply to one prompt.
class SqlWriter {
  public:
    virtual ~SqlWriter() = default;
    virtual Result<SqlReply> write(const std::string& prompt) = 0;
};

// The chat model of the engine: greedy, at most 400 new tokens, with the no-think suffix its model needs.
class EngineSqlWriter : public SqlWriter {
  public:
    explicit EngineSqlWriter(AiEngine& engine) : engine_(engine) {}
    Result<SqlReply> write(const std::string& prompt) override;

  private:
    AiEngine& engine_;
};

inline constexpr std::uint32_t kSqlMaxTokens = 400;

// One statement out of a reply: reasoning removed, a code fence opened, cut to the first SELECT or WITH,
// and ended before the first ";".
std::string extract_sql_statement(std::string_view reply);

// " The column "{}" is in table "{}" - reference it there." when a failure names, in double quotes, a
// column that some table has (ignoring case); else empty.
std::string missing_column_hint(const std::string& message, const std::vector<SchemaTable>& tables);

// Today in the machine's time zone, YYYY-MM-DD.
std::string local_today();

struct SqlGenerationOptions {
    std::string today;  // empty: local_today()
    std::chrono::seconds time_limit = kPoolQueryTimeLimit;
};

Result<GeneratedQuery> generate_pool_sql(SqlWriter& writer, PoolSource& source,
                                         const std::vector<SchemaTable>& tables, std::string_view question,
                                         const std::vector<PriorTurn>& history,
                                         const SqlGenerationOptions& options = {});

// The same with the engine's chat model writing.
Result<GeneratedQuery> generate_pool_sql(AiEngine& engine, PoolSource& source,
                                         const std::vector<SchemaTable>& tables, std::string_view question,
                                         const std::vector<PriorTurn>& history);

}  // namespace quorvel
