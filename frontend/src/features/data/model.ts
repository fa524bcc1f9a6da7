// Pure helpers of the Sales Data page: relative times, file names, default file names and the object picker.
import type { FieldDescribe, SObjectListItem } from "../../bridge/data";

export const DATA_TABS = ["overview", "query", "pools", "history"] as const;
export type DataTab = (typeof DATA_TABS)[number];

/** The tab the route asks for, when it names one. */
export function tabFromSearch(search: string): DataTab | null {
  const tab = new URLSearchParams(search).get("tab");
  return (DATA_TABS as readonly string[]).includes(tab ?? "") ? (tab as DataTab) : null;
}

export function initialTab(search: string): DataTab {
  const tab = tabFromSearch(search);
  if (tab) return tab;
  return new URLSearchParams(search).has("q") ? "query" : "overview";
}

export function relativeTime(t: number, now: number = Math.floor(Date.now() / 1000)): string {
  const s = Math.floor(now - t);
  if (s < 60) return "just now";
  if (s < 3_600) return `${Math.floor(s / 60)}m ago`;
  if (s < 86_400) return `${Math.floor(s / 3_600)}h ago`;
  if (s < 604_800) return `${Math.floor(s / 86_400)}d ago`;
  if (s < 2_592_000) return `${Math.floor(s / 604_800)}w ago`;
  return `${Math.floor(s / 2_592_000)}mo ago`;
}

/** The text after the last "/" or "\" of a path. */
export function fileName(path: string): string {
  const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return path.slice(cut + 1);
}

export function todayUtc(now: Date = new Date()): string {
  return now.toISOString().slice(0, 10);
}

// The Update CRM screen takes the plural helper from here.

export const ACTION_COLUMNS = [
  { label: "Feed Post", column: "[Quorvel] Feed Post" },
  { label: "Note", column: "[Quorvel] Note" },
  { label: "Task", column: "[Quorvel] Task" },
  { label: "Log Call", column: "[Quorvel] Log Call" },
  { label: "Event", column: "[Quorvel] Event" },
] as const;

export function actionColumnsFor(ticked: Record<string, boolean>): string[] | null {
  const list = ACTION_COLUMNS.filter((a) => ticked[a.label]).map((a) => a.column);
  return list.length > 0 ? list : null;
}

export const COMMON_OBJECTS = ["Account", "Contact", "Opportunity", "Lead", "Case", "Task", "Event", "User"];

export interface PickerEntry {
  name: string;
  label: string | null;
}

export function objectPickerGroups(objects: SObjectListItem[], search: string) {
  const needle = search.toLowerCase();
  const byName = new Map(objects.map((o) => [o.name, o]));
  const common: PickerEntry[] = COMMON_OBJECTS.flatMap((name) => {
    const known = byName.get(name);
    const keep =
      name.toLowerCase().includes(needle) || (!!known && known.label.toLowerCase().includes(needle));
    return keep ? [{ name, label: known?.label ?? null }] : [];
  });
  const all: PickerEntry[] = objects
    .filter((o) => !COMMON_OBJECTS.includes(o.name))
    .filter((o) => o.name.toLowerCase().includes(needle) || o.label.toLowerCase().includes(needle))
    .sort((a, b) => a.label.localeCompare(b.label))
    .map((o) => ({ name: o.name, label: o.label }));
  return { common, all };
}

/** Id first, Name second, the rest by label; only those whose name or label holds the search text. */
export function visibleFields(fields: FieldDescribe[], search: string): FieldDescribe[] {
  const needle = search.toLowerCase();
  const rank = (f: FieldDescribe) => (f.name === "Id" ? 0 : f.name === "Name" ? 1 : 2);
  return fields
    .filter((f) => f.name.toLowerCase().includes(needle) || f.label.toLowerCase().includes(needle))
    .sort((a, b) => rank(a) - rank(b) || a.label.localeCompare(b.label));
}

export function relationshipFields(fields: FieldDescribe[], search: string): FieldDescribe[] {
  const needle = search.toLowerCase();
  return fields
    .filter((f) => f.field_type === "reference" && !!f.relationship_name && f.reference_to.length > 0)
    .filter(
      (f) => f.relationship_name!.toLowerCase().includes(needle) || f.label.toLowerCase().includes(needle),
    )
    .sort((a, b) =>
      a.relationship_name! < b.relationship_name! ? -1 : a.relationship_name! > b.relationship_name! ? 1 : 0,
    );
}
