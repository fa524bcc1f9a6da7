// Registers every command family into the one command table.
#include "commands/families.h"

namespace quorvel {

void register_all_commands(CommandRegistry& registry) {
    register_diagnostics_commands(registry);
    register_sync_commands(registry);
    register_demo_commands(registry);
    register_query_commands(registry);
    register_salesforce_commands(registry);
    register_connection_commands(registry);
    register_export_commands(registry);
    register_excel_live_commands(registry);
    register_ai_model_commands(registry);
    register_knowledge_commands(registry);
    register_data_pool_commands(registry);
    register_data_pool_build_commands(registry);
    register_data_pool_file_commands(registry);
    register_dashboard_commands(registry);
    register_stt_commands(registry);
    register_assistant_commands(registry);
    register_enrichment_commands(registry);
    register_admin_commands(registry);
    register_admin_check_commands(registry);
    register_admin_fix_commands(registry);
    register_data_pool_sync_commands(registry);
    register_page_commands(registry);
}

}  // namespace quorvel
