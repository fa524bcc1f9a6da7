// The rules of the Data Pools tab that do not depend on rendering: ages, the viewer's paging, export file
// names and reports, renaming, the delete question and the texts of the notices.
import type { DataPoolRow, ExportedSheet, PoolTable } from "../../../bridge/pools";
import { parsePoolIds } from "../../assistant/model";
import { type SentencePart, tileSentence } from "../../dashboard/model";
import { counted, plural } from "../../../ui/plural";
import { relativeTime } from "../../../ui/relative-time";
import { formatCount } from "../results-model";

export const PAGE_SIZE = 100;

export const AUTO_SYNC_CHOICES: { label: string; minutes: number }[] = [
  { label: "Off", minutes: 0 },
  { label: "15 min", minutes: 15 },
  { label: "1 hour", minutes: 60 },
  { label: "6 hours", minutes: 360 },
  { label: "Daily", minutes: 1440 },
];

/**
 * "Synced …" with the age of the last sync, or of the creation for a pool never synced. Ages stop at days
 * ("40d ago"), unlike the weeks and months of the Overview's export times; the future counts as now.
 */
export function syncedLine(
  pool: Pick<DataPoolRow, "last_synced_at" | "created_at">,
  nowMs: number = Date.now(),
): string {
  return `Synced ${relativeTime(pool.last_synced_at ?? pool.created_at, nowMs)}`;
}

/** The card's first line after the name: "1,234 rows · 7 columns". */
export function sizeLine(pool: Pick<DataPoolRow, "row_count" | "columns">, locale?: string): string {
  const n = pool.columns.length;
  return `${formatCount(pool.row_count, locale)} ${plural(pool.row_count, "row")} · ${counted(n, "column")}`;
}

/** The Overview's shorter line: "1,234 rows · 7 cols". */
export function overviewLine(pool: Pick<DataPoolRow, "row_count" | "columns">, locale?: string): string {
  const n = pool.columns.length;
  return `${formatCount(pool.row_count, locale)} ${plural(pool.row_count, "row")} · ${counted(n, "col")}`;
}

export interface PageFooter {
  /** "No rows" or "101–200 of 250". */
  text: string;
  /** The last page's index; the pager shows only when it is above 0. */
  last: number;
  pageLabel: string;
  canPrevious: boolean;
  canNext: boolean;
}

export function pageFooter(totalRows: number | undefined, page: number, locale?: string): PageFooter {
  const total = totalRows ?? 0;
  const last = Math.max(0, Math.ceil(total / PAGE_SIZE) - 1);
  const from = total === 0 ? 0 : page * PAGE_SIZE + 1;
  const to = Math.min(total, (page + 1) * PAGE_SIZE);
  const f = (n: number) => formatCount(n, locale);
  return {
    text: total === 0 ? "No rows" : `${f(from)}–${f(to)} of ${f(total)}`,
    last,
    pageLabel: `Page ${page + 1} of ${last + 1}`,
    canPrevious: page > 0,
    canNext: page < last,
  };
}

/** The table the viewer shows: the chosen one while the pool still has it, else the first. */
export function shownTable(tables: PoolTable[], chosen: string | null): string | null {
  if (chosen !== null && tables.some((t) => t.name === chosen)) return chosen;
  return tables[0]?.name ?? null;
}

/** The suggested workbook name: the pool name without characters a file name should not carry. */
export function exportFileName(poolName: string): string {
  const kept = poolName.replace(/[^\p{L}\p{N}_\s-]/gu, "").trim();
  return `${kept === "" ? "data-pool" : kept}.xlsx`;
}

export interface ExportReport {
  tone: "success" | "warning";
  text: string;
}

/** What a pool export wrote, and where. */
export function exportReport(sheets: ExportedSheet[], path: string, locale?: string): ExportReport {
  const total = formatCount(
    sheets.reduce((sum, s) => sum + s.rows, 0),
    locale,
  );
  const cut = sheets.filter((s) => s.truncated).map((s) => s.table);
  // Values over a cell's 32,767 characters are written cut: the file holds less than the pool.
  const cutCells = sheets.reduce((sum, s) => sum + (s.cut_cells ?? 0), 0);
  const cutTables = sheets.filter((s) => (s.cut_cells ?? 0) > 0).map((s) => s.table);
  const were = cutCells === 1 ? "was" : "were";
  const cellsNote =
    cutCells > 0
      ? `${formatCount(cutCells, locale)} ${plural(cutCells, "value")} in ${cutTables.join(", ")} ${were} longer than the 32,767 characters an Excel cell holds and ${were} cut to fit.`
      : "";
  if (cut.length > 0) {
    const rowsNote = `Exported ${total} rows to ${path}, but ${cut.join(", ")} hit Excel's row limit and was cut short.`;
    return { tone: "warning", text: cellsNote === "" ? rowsNote : `${rowsNote} ${cellsNote}` };
  }
  const n = sheets.length;
  const done = `Exported ${total} rows across ${n} ${plural(n, "sheet")} to ${path}.`;
  if (cellsNote !== "") return { tone: "warning", text: `${done} ${cellsNote}` };
  return { tone: "success", text: done };
}

/** The name a rename stores, or null when the edit changes nothing (blank, or the same name). */
export function renamedTo(edited: string, current: string): string | null {
  const name = edited.trim();
  return name === "" || name === current ? null : name;
}

export interface DeleteQuestion {
  title: string;
  /** The sentence as plain text, and in parts with the name and counts emphasised. */
  text: string;
  parts: SentencePart[];
  confirm: string;
}

/** What a pool delete takes with it; null where the count could not be read. */
export interface DeleteCounts {
  tiles: number | null;
  conversations: number | null;
}

/**
 * What a delete asks first: the pool and what goes with it. Every delete asks, since the pool's rows
 * go too; a count that could not be read still asks, without a figure.
 */
export function deleteQuestion(poolName: string, counts: DeleteCounts): DeleteQuestion {
  const { tiles, conversations } = counts;
  const title = "Delete this data pool?";
  let parts: SentencePart[];
  let confirm: string;
  if (tiles === 0 && conversations === 0) {
    parts = [
      { text: poolName, strong: true },
      { text: " and the rows it holds will be deleted. This can't be undone.", strong: false },
    ];
    confirm = "Delete pool";
  } else if (tiles === null || conversations === null) {
    parts = [
      { text: poolName, strong: true },
      {
        text: " will be deleted, with any conversations and dashboard tiles that use it. This can't be undone.",
        strong: false,
      },
    ];
    confirm = "Delete pool";
  } else if (conversations === 0) {
    parts = tileSentence(poolName, tiles);
    confirm = "Delete pool & tiles";
  } else {
    parts = [
      { text: poolName, strong: true },
      { text: " is used by ", strong: false },
      { text: counted(conversations, "conversation"), strong: true },
      ...(tiles > 0
        ? [
            { text: " and ", strong: false },
            { text: `${tiles} dashboard ${plural(tiles, "tile")}`, strong: true },
          ]
        : []),
      { text: ", which will be deleted with it. This can't be undone.", strong: false },
    ];
    confirm = tiles > 0 ? "Delete pool, conversations & tiles" : "Delete pool & conversations";
  }
  return { title, text: parts.map((p) => p.text).join(""), parts, confirm };
}

/** The chat threads a pool delete takes: those whose pools name it, read as the threads store them. */
export function threadsNamingPool(threads: { pool_ids: string | null }[], poolId: string): number {
  return threads.filter((t) => parsePoolIds(t.pool_ids).includes(poolId)).length;
}

export function syncedNotice(pool: Pick<DataPoolRow, "name" | "row_count">, locale?: string): string {
  return `Synced "${pool.name}" - ${formatCount(pool.row_count, locale)} rows`;
}

export function savedNotice(pool: Pick<DataPoolRow, "name" | "row_count">, locale?: string): string {
  return `Saved "${pool.name}" - ${formatCount(pool.row_count, locale)} rows across related objects`;
}
