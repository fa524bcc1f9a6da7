// The org and object choices of the Manage tabs: the orgs offered (connected or failed ones, never the
// untested), the entry shown when there is none, and the object drop-down's groups for a search text.
import type { SObjectListItem } from "../../bridge/data";
import type { ConnectionRow } from "../../stores/frame";

export const NO_CONNECTED_ORG = "No connected org";
export const COMMON_OBJECTS = ["Account", "Contact", "Opportunity", "Lead", "Case", "Task", "Event", "User"];

export function isOffered(c: ConnectionRow): boolean {
  return c.status === "connected" || c.status === "error";
}

/** The chosen id when it is still offered, else the first offered one, else "". */
export function keptOrFirst(connections: readonly ConnectionRow[], chosen: string): string {
  if (chosen !== "" && connections.some((c) => c.id === chosen)) return chosen;
  return connections[0]?.id ?? "";
}

export interface CommonChoice {
  name: string;
  /** The org's label, when the org has the object. */
  label: string | null;
}

export type ObjectChoices =
  | { kind: "search"; common: CommonChoice[]; all: SObjectListItem[] }
  | { kind: "allowed"; objects: SObjectListItem[] };

function holds(text: string, needle: string): boolean {
  return text.toLowerCase().includes(needle);
}

/**
 * With a list of allowed objects, those of them the org has (in the list's order). Otherwise the common
 * objects matching the search (by API name, or by label where the org has them), then every other object
 * whose API name or label holds the search, by label in the locale's order; case is ignored.
 */
export function objectChoices(
  orgObjects: readonly SObjectListItem[],
  search: string,
  allowed?: readonly string[],
  locale?: string,
): ObjectChoices {
  if (allowed) {
    return { kind: "allowed", objects: allowed.flatMap((name) => orgObjects.filter((o) => o.name === name)) };
  }
  const needle = search.toLowerCase();
  const byName = new Map(orgObjects.map((o) => [o.name, o]));
  const common = COMMON_OBJECTS.flatMap((name): CommonChoice[] => {
    const org = byName.get(name);
    const match = holds(name, needle) || (org !== undefined && holds(org.label, needle));
    return match ? [{ name, label: org?.label ?? null }] : [];
  });
  const all = orgObjects
    .filter((o) => !COMMON_OBJECTS.includes(o.name) && (holds(o.name, needle) || holds(o.label, needle)))
    .sort((a, b) => a.label.localeCompare(b.label, locale));
  return { kind: "search", common, all };
}
