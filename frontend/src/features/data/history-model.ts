// One timeline of exports and update runs, newest first, with filters by kind and org.
import type { ExportHistoryEntry } from "../../bridge/data";
import type { SyncHistoryEntry } from "../../bridge/sync";

export type { SyncHistoryEntry };

export type TimelineEntry =
  | { kind: "export"; time: number; entry: ExportHistoryEntry }
  | { kind: "update"; time: number; entry: SyncHistoryEntry };

export type KindFilter = "all" | "exports" | "updates";

/** Exports first, then updates, sorted newest first; the sort is stable so exports win a tie. */
export function mergeTimeline(exports: ExportHistoryEntry[], updates: SyncHistoryEntry[]): TimelineEntry[] {
  const all: TimelineEntry[] = [
    ...exports.map((entry) => ({ kind: "export" as const, time: entry.exported_at, entry })),
    ...updates.map((entry) => ({ kind: "update" as const, time: entry.started_at, entry })),
  ];
  return all
    .map((e, i) => ({ e, i }))
    .sort((a, b) => b.e.time - a.e.time || a.i - b.i)
    .map(({ e }) => e);
}

export function filterTimeline(timeline: TimelineEntry[], kind: KindFilter, org: string): TimelineEntry[] {
  return timeline.filter(
    (t) =>
      (kind === "all" || (kind === "exports" ? t.kind === "export" : t.kind === "update")) &&
      (org === "all" || t.entry.connection_id === org),
  );
}

export function kindCounts(timeline: TimelineEntry[]) {
  const exports = timeline.filter((t) => t.kind === "export").length;
  return { all: timeline.length, exports, updates: timeline.length - exports };
}

/** "{} inserted", "{} modified", or both joined by ", "; empty when nothing was written. */
export function writtenText(inserted: number, modified: number, fmt: (n: number) => string = String): string {
  const parts: string[] = [];
  if (inserted > 0) parts.push(`${fmt(inserted)} inserted`);
  if (modified > 0) parts.push(`${fmt(modified)} modified`);
  return parts.join(", ");
}

/** The name of a source: a live sheet shows its sheet, a file its last path component. */
export function sourceName(path: string): string {
  const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return path.slice(cut + 1);
}

export function localTimeText(t: number, locale?: string): string {
  return new Intl.DateTimeFormat(locale, {
    year: "numeric",
    month: "short",
    day: "numeric",
    hour: "numeric",
    minute: "2-digit",
  }).format(new Date(t * 1000));
}
