// Saved queries for the Search CRM tests.
import type { SavedQuery } from "../../../bridge/data";

export function savedQuery(
  id: string,
  soql_text: string,
  object_name: string | null = "Account",
): SavedQuery {
  return {
    id,
    name: `Query ${id}`,
    connection_id: "a",
    soql_text,
    object_name,
    last_run: null,
    last_record_count: null,
    created_at: 1,
    updated_at: 1,
  };
}
