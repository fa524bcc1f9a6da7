// The command palette's entries and how typed text narrows them.
export type PaletteIcon =
  | "dashboard"
  | "data"
  | "pools"
  | "update"
  | "live"
  | "assistant"
  | "history"
  | "settings"
  | "manage"
  | "new"
  | "saved";

export interface PaletteEntry {
  id: string;
  category: "Navigate" | "Actions" | "Saved queries";
  label: string;
  subtitle?: string;
  icon: PaletteIcon;
  to: string;
}

export interface SavedQuerySummary {
  id: string;
  name: string;
  object_name?: string | null;
}

/**
 * Every place the sidebar reaches (Quillet only where live sheets can open), with Data Pools and History
 * of Sales Data, then the actions and the saved queries.
 */
export function paletteEntries(
  manageEnabled: boolean,
  savedQueries: SavedQuerySummary[],
  liveSheets = false,
): PaletteEntry[] {
  const entries: PaletteEntry[] = [
    { id: "nav-dashboard", category: "Navigate", label: "Dashboard", icon: "dashboard", to: "/dashboard" },
    { id: "nav-data", category: "Navigate", label: "Sales Data", icon: "data", to: "/data" },
    { id: "nav-pools", category: "Navigate", label: "Data Pools", icon: "pools", to: "/data?tab=pools" },
    { id: "nav-update", category: "Navigate", label: "Update CRM", icon: "update", to: "/update" },
  ];
  if (liveSheets)
    entries.push({ id: "nav-live", category: "Navigate", label: "Quillet", icon: "live", to: "/live" });
  entries.push(
    { id: "nav-assistant", category: "Navigate", label: "Vantora", icon: "assistant", to: "/assistant" },
    { id: "nav-history", category: "Navigate", label: "History", icon: "history", to: "/data?tab=history" },
    { id: "nav-settings", category: "Navigate", label: "Settings", icon: "settings", to: "/settings" },
  );
  if (manageEnabled)
    entries.push({ id: "nav-manage", category: "Navigate", label: "Manage", icon: "manage", to: "/manage" });
  entries.push({ id: "act-new-query", category: "Actions", label: "New query", icon: "new", to: "/data" });
  for (const q of savedQueries) {
    entries.push({
      id: `saved-${q.id}`,
      category: "Saved queries",
      label: q.name,
      ...(q.object_name ? { subtitle: q.object_name } : {}),
      icon: "saved",
      to: `/data?q=${encodeURIComponent(q.id)}`,
    });
  }
  return entries;
}

export function filterPalette(entries: PaletteEntry[], text: string): PaletteEntry[] {
  const needle = text.toLowerCase();
  if (needle === "") return entries;
  return entries.filter(
    (e) => e.label.toLowerCase().includes(needle) || (e.subtitle ?? "").toLowerCase().includes(needle),
  );
}

/** Consecutive entries of one category form one group, in the entries' order. */
export function groupPalette(
  entries: PaletteEntry[],
): { category: string; entries: { entry: PaletteEntry; index: number }[] }[] {
  const groups: { category: string; entries: { entry: PaletteEntry; index: number }[] }[] = [];
  entries.forEach((entry, index) => {
    const last = groups[groups.length - 1];
    if (last && last.category === entry.category) last.entries.push({ entry, index });
    else groups.push({ category: entry.category, entries: [{ entry, index }] });
  });
  return groups;
}

/** Arrow keys move one step without wrapping; a shrinking list pulls the selection onto its last entry. */
export function moveSelection(selected: number, count: number, step: -1 | 0 | 1): number {
  if (count === 0) return 0;
  return Math.min(Math.max(selected + step, 0), count - 1);
}
