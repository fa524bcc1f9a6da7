// One registration function per command family.
#pragma once

#include "lib/command_table.h"

namespace quorvel {

void register_diagnostics_commands(CommandRegistry& registry);
void register_sync_commands(CommandRegistry& registry);
void register_demo_commands(CommandRegistry& registry);
void register_query_commands(CommandRegistry& registry);
void register_salesforce_commands(CommandRegistry& registry);
void register_connection_commands(CommandRegistry& registry);
void register_export_commands(CommandRegistry& registry);
void register_excel_live_commands(CommandRegistry& registry);
void register_ai_model_commands(CommandRegistry& registry);
void register_knowledge_commands(CommandRegistry& registry);
void register_data_pool_commands(CommandRegistry& registry);
void register_data_pool_build_commands(CommandRegistry& registry);
void register_data_pool_file_commands(CommandRegistry& registry);
void register_dashboard_commands(CommandRegistry& registry);
void register_stt_commands(CommandRegistry& registry);
void register_assistant_commands(CommandRegistry& registry);
void register_enrichment_commands(CommandRegistry& registry);
void register_admin_commands(CommandRegistry& registry);
void register_admin_check_commands(CommandRegistry& registry);
void register_admin_fix_commands(CommandRegistry& registry);
void register_data_pool_sync_commands(CommandRegistry& registry);
void register_page_commands(CommandRegistry& registry);

}  // namespace quorvel
