// The Manage screen's tab list: the groups in display order, each with its tabs, and the tab the screen
// opens on.
export interface TabEntry {
  id: string;
  label: string;
}

export interface TabGroup {
  label: string;
  tabs: readonly TabEntry[];
}

export const TAB_GROUPS: readonly TabGroup[] = [
  {
    label: "Overview",
    tabs: [
      { id: "health", label: "Org Health" },
      { id: "team", label: "Team" },
    ],
  },
  {
    label: "Data hygiene",
    tabs: [
      { id: "fields", label: "Unused Fields" },
      { id: "duplicates", label: "Duplicates" },
      { id: "picklists", label: "Picklists" },
      { id: "quality", label: "Data Quality" },
      { id: "gaps", label: "Referential Gaps" },
    ],
  },
  {
    label: "People & pipeline",
    tabs: [
      { id: "ownership", label: "Ownership" },
      { id: "inactive", label: "Inactive Owners" },
      { id: "stale", label: "Stale Records" },
    ],
  },
  { label: "Enrichment", tabs: [{ id: "enrich", label: "Enrich" }] },
  { label: "Assistant", tabs: [{ id: "ask", label: "Ask" }] },
];

export const TAB_IDS: readonly string[] = TAB_GROUPS.flatMap((g) => g.tabs.map((t) => t.id));

/** "health" when the list holds it, else the list's first tab: the screen opens there on every visit. */
export function openingTab(ids: readonly string[] = TAB_IDS): string {
  return ids.includes("health") ? "health" : (ids[0] ?? "");
}
