// The command table as the page relies on it: every registered command must match its row exactly
// (name, mode, states, arguments in declaration order), nothing outside these rows is registered, and
// nothing in them is missing from the registry.
#include "lib/command_table.h"

#include <gtest/gtest.h>

#include <map>

namespace quorvel {
namespace {

const char* const kCommandRows[] = {
    R"row(clear_diagnostics | async | none | none)row",
    R"row(diagnostics_path | async | none | none)row",
    R"row(log_frontend_error | async | none | `kind`: text; `message`: text)row",
    R"row(read_diagnostics | async | none | none)row",
    R"row(get_page_preferences | async | "db" | none)row",
    R"row(set_page_preference | async | "db" | `key`: text; `value`: text?)row",
    R"row(cancel_oauth | async | "cancelHandle" | none)row",
    R"row(create_connection | async | "db" | `name`: text; `instanceUrl`: text; `clientId`: text)row",
    R"row(delete_connection | async | "db" | `id`: text)row",
    R"row(disconnect | async | "db" | `connectionId`: text)row",
    R"row(get_org_stats | async | "db" | `connectionId`: text)row",
    R"row(list_connections | async | "db" | none)row",
    R"row(seed_demo_connection | async | "db" | none)row",
    R"row(start_salesforce_oauth | async | "db", "cancelHandle" | `connectionId`: text; `instanceUrl`: text; `clientId`: text)row",
    R"row(test_connection | async | "db" | `connectionId`: text)row",
    R"row(update_connection | async | "db" | `id`: text; `name`: text?; `instanceUrl`: text?; `clientId`: text?)row",
    R"row(delete_saved_query | async | "db" | `id`: text)row",
    R"row(describe_object | async | "db" | `connectionId`: text; `objectName`: text)row",
    R"row(execute_query | async | "db" | `connectionId`: text; `soql`: text; `queryId`: text?; `columns`: list of text?)row",
    R"row(export_query_results | async | "db" | `connectionId`: text; `connectionName`: text; `objectName`: text?; `queryId`: text?; `soql`: text; `records`: list of records (objects); `columns`: list of text; `filePath`: text; `format`: text; `actionColumns`: list of text?; `replace`: bool?)row",
    R"row(export_saved_queries_to_file | async | "db" | `filePath`: text; `queryIds`: list of text?; `replace`: bool?)row",
    R"row(export_workbook | async | "db" | `request`: `WorkbookRequest`; `replace`: bool?)row",
    R"row(import_saved_queries_from_file | async | "db" | `filePath`: text)row",
    R"row(list_export_history | async | "db" | `limit`: integer?)row",
    R"row(list_saved_queries | async | "db" | `connectionId`: text?)row",
    R"row(list_sobjects | async | "db" | `connectionId`: text)row",
    R"row(save_query | async | "db" | `name`: text; `connectionId`: text; `soqlText`: text; `objectName`: text?)row",
    R"row(update_saved_query | async | "db" | `id`: text; `name`: text?; `soqlText`: text?; `objectName`: text?)row",
    R"row(compute_sync_diff | async | "db" | `filePath`: text; `connectionId`: text?; `objectName`: text?; `dateLocale`: `DateLocale`?)row",
    R"row(execute_sync | async | "db" | `diff`: `DiffResult`; `sourceFilePath`: text?; `selectedRowNumbers`: list of unsigned?)row",
    R"row(list_sync_history | async | "db" | `limit`: integer?)row",
    R"row(connection_org_id | async | "db" | `connectionId`: text)row",
    R"row(list_unsettled_syncs | async | "db" | `connectionId`: text?)row",
    R"row(recheck_sync | async | "db" | `syncId`: text)row",
    R"row(set_aside_sync | async | "db" | `syncId`: text)row",
    R"row(read_import_file | async | none | `filePath`: text; `dateLocale`: `DateLocale`?)row",
    R"row(cancel_ai_download | sync | "state" | none)row",
    R"row(cancel_ai_generation | sync | "state" | none)row",
    R"row(cancel_dictation | sync | "capture" | none)row",
    R"row(cancel_stt_download | sync | "stt" | none)row",
    R"row(discard_kept_dictation | sync | "stt" | none)row",
    R"row(download_ai_model | async | "state" | `modelId`: text)row",
    R"row(download_stt | async | "stt" | `modelId`: text?)row",
    R"row(get_ai_hardware_info | sync | none | none)row",
    R"row(list_ai_models | sync | none | none)row",
    R"row(load_ai_model | async | "state" | `modelId`: text)row",
    R"row(recommend_ai_model | sync | none | none)row",
    R"row(start_dictation | sync | "stt", "capture" | none)row",
    R"row(start_dictation_hands_free | async | "capture" | none)row",
    R"row(stop_dictation | async | "stt", "capture" | none)row",
    R"row(stt_status | async | "stt" | none)row",
    R"row(transcribe_kept_dictation | async | "stt" | none)row",
    R"row(build_admin_pool | async | "db" | `connectionId`: text)row",
    R"row(create_data_pool | async | "db" | `name`: text; `filePath`: text)row",
    R"row(create_data_pool_from_results | async | "db" | `name`: text; `columns`: list of text; `rows`: list of rows (lists of text); `soql`: text?; `connectionId`: text?)row",
    R"row(create_relational_data_pool | async | "db" | `connectionId`: text; `name`: text; `definition`: `ViewDefinition`)row",
    R"row(delete_data_pool | async | "db" | `poolId`: text)row",
    R"row(describe_data_pool | async | none | `poolId`: text)row",
    R"row(export_data_pool | async | "db" | `poolId`: text; `destPath`: text; `replace`: bool?)row",
    R"row(get_admin_pool | async | "db" | `connectionId`: text)row",
    R"row(list_data_pools | async | "db" | none)row",
    R"row(preview_data_pool_table | async | none | `poolId`: text; `table`: text; `limit`: unsigned; `offset`: unsigned)row",
    R"row(rename_data_pool | async | "db" | `poolId`: text; `name`: text)row",
    R"row(set_data_pool_auto_sync | async | "db" | `poolId`: text; `minutes`: integer)row",
    R"row(sync_data_pool | async | "db" | `poolId`: text)row",
    R"row(excel_live_apply_edit | async | none | `workbook`: text; `sheet`: text; `cells`: list of `ProposedCell`)row",
    R"row(excel_live_ask | async | "state" | `workbook`: text; `sheet`: text; `question`: text; `history`: list of `PriorTurn`)row",
    R"row(excel_live_diff | async | "db" | `workbook`: text; `sheet`: text; `connectionId`: text; `objectName`: text)row",
    R"row(excel_live_propose_edit | async | "state" | `workbook`: text; `sheet`: text; `instruction`: text)row",
    R"row(excel_live_pull | async | "db" | `connectionId`: text; `soql`: text; `label`: text?)row",
    R"row(excel_live_read | async | none | `workbook`: text; `sheet`: text; `objectName`: text?; `connectionName`: text?)row",
    R"row(excel_live_rebase | async | "db" | `workbook`: text; `sheet`: text; `diff`: `DiffResult`; `result`: `SyncResult`)row",
    R"row(excel_live_show | async | none | `workbook`: text; `sheet`: text)row",
    R"row(excel_live_status | async | none | none)row",
    R"row(excel_live_take_salesforce | async | "db" | `workbook`: text; `sheet`: text; `connectionId`: text; `objectName`: text; `includeConflicts`: bool)row",
    R"row(add_knowledge_file | async | "db", "state" | `filePath`: text; `scope`: text)row",
    R"row(add_knowledge_text | async | "db", "state" | `name`: text; `text`: text; `scope`: text)row",
    R"row(add_knowledge_url | async | "db", "state" | `url`: text; `scope`: text)row",
    R"row(apply_enrichment | async | "db" | `connectionId`: text; `objectName`: text; `targetField`: text; `proposalIds`: list of text)row",
    R"row(cancel_enrichment | sync | "enrich" | none)row",
    R"row(count_enrichment_candidates | async | "db" | `connectionId`: text; `objectName`: text; `urlField`: text; `targetField`: text; `mode`: text)row",
    R"row(delete_knowledge_source | async | "db" | `sourceId`: text)row",
    R"row(list_enrichment_proposals | sync | "db" | `connectionId`: text; `objectName`: text; `targetField`: text)row",
    R"row(list_enrichment_results | sync | "db" | `connectionId`: text; `objectName`: text; `targetField`: text)row",
    R"row(list_knowledge_sources | async | "db" | `scope`: text)row",
    R"row(reject_enrichment_proposals | sync | "db" | `proposalIds`: list of text)row",
    R"row(run_enrichment | async | "db", "ai", "enrich" | `connectionId`: text; `objectName`: text; `urlField`: text; `targetField`: text; `mode`: text)row",
    R"row(write_prospecting | async | "db", "state" | `brief`: text; `context`: list of `ConversationTurn`?; `cite`: bool?; `conversationId`: text?)row",
    R"row(answer_deep | async | "db", "state" | `poolIds`: list of text; `question`: text)row",
    R"row(append_message | async | "db" | `threadId`: text; `message`: `NewMessage`)row",
    R"row(ask_data_pool | async | "db", "state" | `poolIds`: list of text; `question`: text; `history`: list of `PriorTurn`)row",
    R"row(assistant_chat | async | "state" | `message`: text; `history`: list of `CoachTurn`)row",
    R"row(classify_assistant_message | async | "state" | `message`: text; `hasPool`: bool)row",
    R"row(coach | async | "db", "state" | `message`: text; `history`: list of `CoachTurn`)row",
    R"row(create_thread | async | "db" | `kind`: text; `title`: text; `poolIds`: text? (a JSON array of pool ids, written as text))row",
    R"row(delete_thread | async | "db" | `threadId`: text)row",
    R"row(ensure_active_ai_model | async | "state" | none)row",
    R"row(generate_ai | async | "state" | `conversationId`: text; `prompt`: text; `maxTokens`: u32?; `temperature`: number?)row",
    R"row(generate_chart | async | "db", "state" | `poolIds`: list of text; `question`: text)row",
    R"row(generate_report | async | "db", "state" | `poolIds`: list of text; `template`: text?; `request`: text?)row",
    R"row(get_active_ai_model | sync | "state" | none)row",
    R"row(list_messages | async | "db" | `threadId`: text)row",
    R"row(list_threads | async | "db" | `kind`: text)row",
    R"row(rename_thread | async | "db" | `threadId`: text; `title`: text)row",
    R"row(save_png_file | async | none | `destPath`: text; `base64Png`: text; `replace`: bool?)row",
    R"row(set_thread_pools | async | "db" | `threadId`: text; `poolIds`: text? (a JSON array of pool ids, written as text))row",
    R"row(dashboard_tiles_for_pool | async | "db" | `poolId`: text)row",
    R"row(evaluate_dashboard | async | "db" | none)row",
    R"row(get_dashboard_config | async | "db" | none)row",
    R"row(list_dashboard_fields | async | "db" | none)row",
    R"row(save_dashboard_config | async | "db" | `config`: `DashboardConfig`)row",
    R"row(suggest_dashboard_config | async | "db" | none)row",
    R"row(analyse_data_quality | async | "db" | `connectionId`: text)row",
    R"row(analyse_field_population | async | "db" | `connectionId`: text; `objectName`: text; `sampleLimit`: unsigned?)row",
    R"row(analyse_inactive_owners | async | "db" | `connectionId`: text; `objects`: list of text?)row",
    R"row(analyse_picklist_hygiene | async | "db" | `connectionId`: text; `objectName`: text)row",
    R"row(analyse_record_ownership | async | "db" | `connectionId`: text; `objectName`: text)row",
    R"row(analyse_referential_gaps | async | "db" | `connectionId`: text)row",
    R"row(analyse_stale_records | async | "db" | `connectionId`: text; `inactiveDays`: u32?; `objects`: list of text?)row",
    R"row(apply_field_update | async | "db" | `connectionId`: text; `objectName`: text; `recordIds`: list of text; `fieldName`: text; `value`: text)row",
    R"row(apply_owner_reassignment | async | "db" | `connectionId`: text; `objectName`: text; `recordIds`: list of text; `newOwnerId`: text)row",
    R"row(detect_duplicates | async | "db" | `connectionId`: text; `objectName`: text; `fieldName`: text; `minCount`: unsigned?)row",
    R"row(inspect_duplicate_group | async | "db" | `connectionId`: text; `objectName`: text; `fieldName`: text; `value`: text)row",
    R"row(list_closed_lost_stages | async | "db" | `connectionId`: text)row",
    R"row(list_org_users | async | "db" | `connectionId`: text; `activeOnly`: bool?)row",
    R"row(narrate_data_quality | async | "state" | `result`: `DataQualityResult`)row",
    R"row(narrate_duplicate_merge | async | "state" | `detail`: `DuplicateGroupDetail`)row",
    R"row(narrate_inactive_owners | async | "state" | `result`: `InactiveOwnersResult`)row",
    R"row(narrate_org_health | async | "state" | `inactive`: `InactiveOwnersResult`; `stale`: `StaleRecordsResult`; `quality`: `DataQualityResult`; `gaps`: `ReferentialGapsResult`)row",
    R"row(narrate_picklist_hygiene | async | "state" | `result`: `PicklistHygieneResult`)row",
    R"row(narrate_referential_gaps | async | "state" | `result`: `ReferentialGapsResult`)row",
    R"row(narrate_stale_records | async | "state" | `result`: `StaleRecordsResult`)row",
    R"row(preview_field_value_records | async | "db" | `connectionId`: text; `objectName`: text; `fieldName`: text; `value`: text)row",
    R"row(preview_owner_reassignment | async | "db" | `connectionId`: text; `objectName`: text; `fromOwnerId`: text)row",
    R"row(preview_stale_close | async | "db" | `connectionId`: text; `kind`: text; `inactiveDays`: u32?)row",
    R"row(rep_open_opps | async | "db" | `connectionId`: text; `ownerId`: text)row",
    R"row(team_state_of_play | async | "db" | `connectionId`: text; `ownerIds`: list of text)row",
};

std::map<std::string, std::string> expected_rows() {
    std::map<std::string, std::string> out;
    for (const char* row : kCommandRows) {
        std::string text = row;
        out[text.substr(0, text.find(' '))] = text;
    }
    return out;
}

TEST(CommandTableTest, TheTableHas137CommandsAnd14SyncOnes) {
    auto rows = expected_rows();
    EXPECT_EQ(rows.size(), 137u);
    int sync = 0;
    for (const auto& [name, row] : rows)
        sync += row.find(" | sync | ") != std::string::npos;
    EXPECT_EQ(sync, 14);
}

TEST(CommandTableTest, EveryRegisteredCommandMatchesItsRow) {
    CommandRegistry registry;
    register_all_commands(registry);
    auto rows = expected_rows();
    ASSERT_GE(registry.size(), 4u);
    for (const CommandSpec* spec : registry.all()) {
        auto it = rows.find(spec->name);
        ASSERT_NE(it, rows.end()) << "registered command not in the table: " << spec->name;
        EXPECT_EQ(command_row_text(*spec), it->second);
        EXPECT_TRUE(static_cast<bool>(spec->body)) << spec->name;
    }
    // ...and every row of the table is registered: a command missing from the registry is found too.
    for (const auto& [name, row] : rows)
        EXPECT_NE(registry.find(name), nullptr) << "command of the table not registered: " << name;
    EXPECT_EQ(registry.size(), rows.size());
}

}  // namespace
}  // namespace quorvel
