// The compare-and-push commands of Update CRM arrive with their own back end; until then the update runs of
// the History tab are not asked for.
export const SYNC_COMMANDS_AVAILABLE = false;
