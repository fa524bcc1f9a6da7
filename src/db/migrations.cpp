// Schema of quorvel.db, version by version. Each entry is applied once, in order.
#include "db/migrations.h"

namespace quorvel {

namespace {

constexpr std::string_view kMigration1 = R"sql(
-- Base schema: connections, saved queries, export and sync history, configuration.
CREATE TABLE IF NOT EXISTS schema_migrations (
    version INTEGER PRIMARY KEY,
    applied_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS connections (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    type TEXT NOT NULL DEFAULT 'salesforce',
    instance_url TEXT,
    client_id TEXT,
    username TEXT,
    status TEXT NOT NULL DEFAULT 'untested',
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL,
    last_tested INTEGER
);
CREATE TABLE IF NOT EXISTS saved_queries (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    connection_id TEXT REFERENCES connections(id) ON DELETE SET NULL,
    soql_text TEXT NOT NULL,
    object_name TEXT,
    last_run INTEGER,
    last_record_count INTEGER,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS export_history (
    id TEXT PRIMARY KEY,
    query_id TEXT REFERENCES saved_queries(id) ON DELETE SET NULL,
    connection_id TEXT REFERENCES connections(id) ON DELETE SET NULL,
    file_path TEXT NOT NULL,
    format TEXT NOT NULL,
    record_count INTEGER,
    exported_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS sync_history (
    id TEXT PRIMARY KEY,
    connection_id TEXT REFERENCES connections(id) ON DELETE SET NULL,
    query_id TEXT REFERENCES saved_queries(id) ON DELETE SET NULL,
    object_name TEXT NOT NULL,
    source_file_path TEXT,
    status TEXT NOT NULL,
    records_modified INTEGER DEFAULT 0,
    records_inserted INTEGER DEFAULT 0,
    records_deleted INTEGER DEFAULT 0,
    started_at INTEGER NOT NULL,
    completed_at INTEGER,
    error_summary TEXT
);
CREATE TABLE IF NOT EXISTS sync_record_results (
    id TEXT PRIMARY KEY,
    sync_id TEXT NOT NULL REFERENCES sync_history(id) ON DELETE CASCADE,
    salesforce_id TEXT,
    operation TEXT NOT NULL,
    success INTEGER NOT NULL DEFAULT 0,
    error_code TEXT,
    error_message TEXT
);
CREATE TABLE IF NOT EXISTS app_config (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_saved_queries_connection ON saved_queries(connection_id);
CREATE INDEX IF NOT EXISTS idx_sync_history_connection ON sync_history(connection_id);
CREATE INDEX IF NOT EXISTS idx_sync_record_results_sync ON sync_record_results(sync_id);
)sql";

constexpr std::string_view kMigration2 = R"sql(
-- Data pools: one DuckDB file per pool in the pools folder.
CREATE TABLE IF NOT EXISTS data_pools (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    table_name TEXT NOT NULL,
    source_file TEXT,
    row_count INTEGER NOT NULL DEFAULT 0,
    columns_json TEXT NOT NULL DEFAULT '[]',
    created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_data_pools_created_at ON data_pools (created_at DESC);
)sql";

constexpr std::string_view kMigration3 = R"sql(
-- Knowledge base: sources split into chunks, each chunk embedded for search by meaning.
CREATE TABLE IF NOT EXISTS knowledge_sources (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    kind TEXT NOT NULL,
    location TEXT,
    chunk_count INTEGER NOT NULL DEFAULT 0,
    created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS knowledge_chunks (
    id TEXT PRIMARY KEY,
    source_id TEXT NOT NULL,
    ordinal INTEGER NOT NULL,
    text TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_knowledge_chunks_source ON knowledge_chunks (source_id);
CREATE VIRTUAL TABLE IF NOT EXISTS vec_chunks USING vec0(
    chunk_id TEXT PRIMARY KEY,
    embedding float[768]
);
)sql";

constexpr std::string_view kMigration4 = R"sql(
-- Pool live sync: where a pool's data came from, and an optional auto-sync interval (0 = off).
ALTER TABLE data_pools ADD COLUMN connection_id TEXT;
ALTER TABLE data_pools ADD COLUMN soql TEXT;
ALTER TABLE data_pools ADD COLUMN last_synced_at INTEGER;
ALTER TABLE data_pools ADD COLUMN auto_sync_minutes INTEGER NOT NULL DEFAULT 0;
)sql";

constexpr std::string_view kMigration5 = R"sql(
-- Multi-object pools built from a view definition.
ALTER TABLE data_pools ADD COLUMN view_json TEXT;
)sql";

constexpr std::string_view kMigration6 = R"sql(
-- Two knowledge repositories: 'assistant' (brand and product) and 'coach' (playbooks).
ALTER TABLE knowledge_sources ADD COLUMN scope TEXT NOT NULL DEFAULT 'assistant';
CREATE INDEX IF NOT EXISTS idx_knowledge_sources_scope ON knowledge_sources (scope);
)sql";

constexpr std::string_view kMigration7 = R"sql(
-- The metrics dashboard, one JSON document.
CREATE TABLE IF NOT EXISTS dashboard_config (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    config_json TEXT NOT NULL,
    updated_at INTEGER NOT NULL
);
)sql";

constexpr std::string_view kMigration8 = R"sql(
-- Persisted chat threads of the assistant and the coach.
CREATE TABLE IF NOT EXISTS chat_threads (
    id TEXT PRIMARY KEY,
    kind TEXT NOT NULL,
    title TEXT NOT NULL,
    pool_ids TEXT,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_chat_threads_kind ON chat_threads (kind, updated_at DESC);
CREATE TABLE IF NOT EXISTS chat_messages (
    id TEXT PRIMARY KEY,
    thread_id TEXT NOT NULL REFERENCES chat_threads (id) ON DELETE CASCADE,
    role TEXT NOT NULL,
    kind TEXT NOT NULL,
    payload TEXT NOT NULL,
    created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_chat_messages_thread ON chat_messages (thread_id, created_at);
)sql";

constexpr std::string_view kMigration9 = R"sql(
-- Sales pools and admin pools are told apart.
ALTER TABLE data_pools ADD COLUMN kind TEXT NOT NULL DEFAULT 'sales';
CREATE INDEX IF NOT EXISTS idx_data_pools_kind ON data_pools (kind, connection_id);
)sql";

constexpr std::string_view kMigration10 = R"sql(
-- Staged enrichment proposals, reviewed before anything is written to Salesforce.
CREATE TABLE IF NOT EXISTS enrichment_proposals (
    id TEXT PRIMARY KEY,
    connection_id TEXT NOT NULL,
    object_name TEXT NOT NULL,
    target_field TEXT NOT NULL,
    record_id TEXT NOT NULL,
    record_name TEXT NOT NULL,
    current_value TEXT,
    proposed_value TEXT NOT NULL,
    source_url TEXT NOT NULL,
    snippet TEXT,
    status TEXT NOT NULL DEFAULT 'pending',
    created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_enrichment_lookup
    ON enrichment_proposals (connection_id, object_name, target_field, status);
)sql";

constexpr std::string_view kMigration11 = R"sql(
-- Enrichment becomes a per-record result log: every processed record gets a row with its outcome.
DROP TABLE IF EXISTS enrichment_proposals;
CREATE TABLE enrichment_proposals (
    id TEXT PRIMARY KEY,
    connection_id TEXT NOT NULL,
    object_name TEXT NOT NULL,
    target_field TEXT NOT NULL,
    record_id TEXT NOT NULL,
    record_name TEXT NOT NULL,
    current_value TEXT,
    proposed_value TEXT,
    source_url TEXT NOT NULL,
    snippet TEXT,
    outcome TEXT NOT NULL,
    status TEXT NOT NULL DEFAULT 'pending',
    created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_enrichment_lookup
    ON enrichment_proposals (connection_id, object_name, target_field, outcome, status);
)sql";

constexpr std::string_view kMigration12 = R"sql(
-- Base snapshots of live Excel sheets: the records as they were pulled into the sheet.
CREATE TABLE IF NOT EXISTS live_snapshots (
    id TEXT PRIMARY KEY,
    connection_id TEXT NOT NULL,
    object_name TEXT NOT NULL,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL,
    records TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_live_snapshots_connection ON live_snapshots (connection_id);
)sql";

constexpr std::string_view kMigration13 = R"sql(
-- Cells the application coloured, so the next pass clears exactly those.
ALTER TABLE live_snapshots ADD COLUMN painted TEXT NOT NULL DEFAULT '{}';
)sql";

constexpr std::string_view kMigration14 = R"sql(
-- Salesforce's values as last written to the hidden Salesforce sheet, by cell address.
ALTER TABLE live_snapshots ADD COLUMN sf_cells TEXT NOT NULL DEFAULT '{}';
)sql";

constexpr std::string_view kMigration15 = R"sql(
-- Pool files that no data_pools row names for a while, by the register's own account: 'creating' from
-- before a pool's first write until its row is in, 'deleted' from its row's delete until its files
-- are gone. The start-up sweep removes a pool file no row names only when a note here says it is the
-- application's own leftover.
CREATE TABLE IF NOT EXISTS pool_file_notes (
    pool_id TEXT PRIMARY KEY,
    state TEXT NOT NULL CHECK (state IN ('creating', 'deleted')),
    noted_at INTEGER NOT NULL
);
)sql";

constexpr std::string_view kMigration16 = R"sql(
-- The ledger of what each push sent, kept on its per-record rows: a row is stored before its request goes
-- out (the source row, the values sent, which request and where in it, when it left), and an answer lost
-- on the way is settled later from this alone. given_up_at is when the run stopped waiting for the
-- answer; candidate_id a record the org holds that may be this row's, while that is not proven.
ALTER TABLE sync_record_results ADD COLUMN row_number INTEGER;
ALTER TABLE sync_record_results ADD COLUMN request_id TEXT;
ALTER TABLE sync_record_results ADD COLUMN request_position INTEGER;
ALTER TABLE sync_record_results ADD COLUMN values_sent TEXT;
ALTER TABLE sync_record_results ADD COLUMN sent_at INTEGER;
ALTER TABLE sync_record_results ADD COLUMN given_up_at INTEGER;
ALTER TABLE sync_record_results ADD COLUMN candidate_id TEXT;
CREATE INDEX IF NOT EXISTS idx_sync_record_results_salesforce ON sync_record_results (salesforce_id);
CREATE INDEX IF NOT EXISTS idx_sync_record_results_request ON sync_record_results (request_id);
)sql";

constexpr std::string_view kMigration17 = R"sql(
-- What settling a lost answer needs besides the rows: who pushed (the signed-in user's Id when the push
-- started), how far the org's clock was from this machine's during the push (bounds, seconds), what the
-- last look at the run's lost answers found, when the user set its open rows aside, and for an update
-- the values the review saw before it.
ALTER TABLE sync_history ADD COLUMN pushed_by TEXT;
ALTER TABLE sync_history ADD COLUMN org_offset_low INTEGER;
ALTER TABLE sync_history ADD COLUMN org_offset_high INTEGER;
ALTER TABLE sync_history ADD COLUMN looked_at INTEGER;
ALTER TABLE sync_history ADD COLUMN look_made INTEGER;
ALTER TABLE sync_history ADD COLUMN look_not_made INTEGER;
ALTER TABLE sync_history ADD COLUMN look_not_confirmed INTEGER;
ALTER TABLE sync_history ADD COLUMN look_error TEXT;
ALTER TABLE sync_history ADD COLUMN set_aside_at INTEGER;
ALTER TABLE sync_record_results ADD COLUMN values_before TEXT;
-- Reviews and History look for the rows still open on every call.
CREATE INDEX IF NOT EXISTS idx_sync_record_results_code ON sync_record_results (error_code);
)sql";

constexpr std::string_view kMigration18 = R"sql(
-- The key of the values a create sent (16 bytes), so that a review finds the rows equal to what an
-- earlier push sent by looking their keys up. Rows stored before it have none and are keyed when read.
ALTER TABLE sync_record_results ADD COLUMN values_key BLOB;
-- Everything a review reads of the creates of a run, so that it never reads the rows themselves.
CREATE INDEX IF NOT EXISTS idx_sync_record_results_creates ON sync_record_results
    (sync_id, operation, values_key, row_number, success, error_code, salesforce_id, candidate_id);
)sql";

}  // namespace

const std::vector<Migration>& migrations() {
    static const std::vector<Migration> list = {
        {1, kMigration1},   {2, kMigration2},   {3, kMigration3},   {4, kMigration4},   {5, kMigration5},
        {6, kMigration6},   {7, kMigration7},   {8, kMigration8},   {9, kMigration9},   {10, kMigration10},
        {11, kMigration11}, {12, kMigration12}, {13, kMigration13}, {14, kMigration14}, {15, kMigration15},
        {16, kMigration16}, {17, kMigration17}, {18, kMigration18},
    };
    return list;
}

}  // namespace quorvel
