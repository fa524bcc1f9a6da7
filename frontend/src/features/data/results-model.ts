// The results table's view of one query answer: filter, sort and paging, all local; the records themselves are
// never changed, so an export always sends the whole answer.
import { plural } from "../../ui/plural";

export interface QueryResult {
  total_size: number;
  fetched_count: number;
  records: Record<string, unknown>[];
  columns: string[];
}

export type SortDirection = "asc" | "desc";
export interface SortState {
  column: string;
  direction: SortDirection;
}

export const ROWS_PER_PAGE_CHOICES = [50, 100, 200, 500, 1000] as const;
export const DEFAULT_ROWS_PER_PAGE = 200;
export const LONG_CELL = 60;

export function formatCount(n: number, locale?: string): string {
  return new Intl.NumberFormat(locale).format(n);
}

function textOf(value: unknown): string {
  if (typeof value === "string") return value;
  if (typeof value === "number" || typeof value === "boolean" || typeof value === "bigint")
    return String(value);
  return JSON.stringify(value) ?? "";
}

export function filterRecords(records: Record<string, unknown>[], columns: string[], filter: string) {
  const needle = filter.trim().toLowerCase();
  if (needle === "") return records;
  return records.filter((record) =>
    columns.some((column) => {
      const value = record[column];
      return value !== null && value !== undefined && textOf(value).toLowerCase().includes(needle);
    }),
  );
}

const collator = new Intl.Collator(undefined, { numeric: true });

function isEmpty(value: unknown): boolean {
  return value === null || value === undefined || value === "";
}

function compareValues(a: unknown, b: unknown): number {
  if (typeof a === "number" && typeof b === "number") return a - b;
  if (typeof a === "boolean" && typeof b === "boolean") return Number(a) - Number(b);
  return collator.compare(textOf(a), textOf(b));
}

/** Empty values go last in both directions; the sort is stable. */
export function sortRecords(records: Record<string, unknown>[], sort: SortState | null) {
  if (!sort) return records;
  const sign = sort.direction === "desc" ? -1 : 1;
  return records
    .map((record, index) => ({ record, index }))
    .sort((x, y) => {
      const a = x.record[sort.column];
      const b = y.record[sort.column];
      const ea = isEmpty(a);
      const eb = isEmpty(b);
      if (ea || eb) return ea === eb ? x.index - y.index : ea ? 1 : -1;
      return sign * compareValues(a, b) || x.index - y.index;
    })
    .map((entry) => entry.record);
}

/** Ascending, then descending, then no sort; another column starts ascending. */
export function nextSort(current: SortState | null, column: string): SortState | null {
  if (current?.column !== column) return { column, direction: "asc" };
  return current.direction === "asc" ? { column, direction: "desc" } : null;
}

export interface PageWindow {
  pageCount: number;
  page: number;
  start: number;
  end: number;
}

export function pageWindow(rows: number, perPage: number, pageIndex: number): PageWindow {
  const pageCount = Math.max(1, Math.ceil(rows / perPage));
  const page = Math.min(pageIndex, pageCount - 1);
  const start = page * perPage;
  return { pageCount, page, start, end: Math.min(start + perPage, rows) };
}

export function cellDisplayText(value: unknown): string {
  if (value === null || value === undefined) return "-";
  if (typeof value === "boolean") return value ? "true" : "false";
  if (typeof value === "object") {
    const name = (value as { Name?: unknown }).Name;
    return typeof name === "string" ? name : JSON.stringify(value);
  }
  return String(value);
}

export function statusText(result: QueryResult, matching: number, filter: string, locale?: string): string {
  const fmt = (n: number) => formatCount(n, locale);
  // A COUNT() query answers the number alone, as Salesforce does: no rows, the count as the total size.
  if (result.fetched_count === 0 && result.total_size > 0) {
    return `Counted ${fmt(result.total_size)} ${plural(result.total_size, "record")}`;
  }
  if (result.fetched_count === 0) return "No records returned";
  if (filter !== "") return `${fmt(matching)} of ${fmt(result.fetched_count)} records match`;
  if (result.total_size > result.fetched_count) {
    return `Showing ${fmt(result.fetched_count)} of ${fmt(result.total_size)} records - increase LIMIT to see more`;
  }
  return `${fmt(result.fetched_count)} ${plural(result.fetched_count, "record")}`;
}

/** What stands in place of the table when no row is shown. */
export function emptyResultsText(result: QueryResult, filter: string): string {
  if (result.fetched_count > 0) return `No rows match "${filter}"`;
  if (result.total_size > 0) return "A COUNT() query answers the number alone, without rows";
  return "Query returned no results";
}

export function columnCountText(n: number, locale?: string): string {
  return `${formatCount(n, locale)} ${plural(n, "column")}`;
}
