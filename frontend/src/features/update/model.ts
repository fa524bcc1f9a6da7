// Pure rules of the Update CRM screen: what the review writes, which rows it holds back, and every text the
// review, the confirmation and the results view show.
import type { SObjectListItem } from "../../bridge/data";
import type { DiffResult, DiffRow, ImportedFile, LedgerMark, RowStatus, SyncResult } from "../../bridge/sync";
import { isLiveSheetPath, parseLiveSheetPath } from "../../lib/shared";
import { ACTION_COLUMNS, fileName } from "../data/model";
import { counted, plural } from "../../ui/plural";
import { hasHiddenObjectSuffix, SALES_CLOUD_OBJECTS } from "../data/object-lists";

export type RowFilter = "all" | RowStatus;

export function s(n: number): string {
  return n === 1 ? "" : "s";
}

/** The first dropped file that is an xlsx or csv file, by its name in any case. */
export function chooseDroppedPath(paths: string[]): string | null {
  return paths.find((p) => /\.(xlsx|csv)$/.test(p.toLowerCase())) ?? null;
}

export function effectiveObject(choice: string, file: ImportedFile | null): string {
  return choice !== "" ? choice : (file?.metadata?.object_name ?? "");
}

/** The filter a fresh review opens with: where the changes are. */
export function filterAfterCompare(diff: DiffResult): RowFilter {
  if (diff.modified_count > 0) return "modified";
  if (diff.new_count > 0) return "new";
  if (diff.error_count > 0) return "error";
  return "all";
}

export function shownRows(diff: DiffResult | null, filter: RowFilter): DiffRow[] {
  if (!diff) return [];
  return filter === "all" ? diff.rows : diff.rows.filter((r) => r.status === filter);
}

export function isConflictRow(row: DiffRow): boolean {
  return (row.conflicts?.length ?? 0) > 0;
}

export interface WritePlan {
  conflictRows: DiffRow[];
  holdBack: boolean;
  /** New rows an earlier push created or may have created, left out because the user did not choose them. */
  markedLeftOut: DiffRow[];
  rowsToWrite: DiffRow[];
  modifiedToWrite: number;
  warnedToWrite: number;
  /** Rows with action values that the push is given: a held-back row sends neither its values nor its activities. */
  actionRowsToSend: number;
}

/** Whether a mark keeps its row out of the push until the user chooses it: a row set aside is offered again. */
export function holdsRow(mark: LedgerMark | undefined): boolean {
  return mark !== undefined && mark.kind !== "set_aside";
}

/**
 * The notice over a review whose new rows earlier pushes (of this file or a copy) created, may have created, or had set
 * aside: the rows counted by their mark.
 */
export function markedText(marks: LedgerMark[]): string {
  const count = (kind: LedgerMark["kind"]) => marks.filter((m) => m.kind === kind).length;
  const created = count("created");
  const mayExist = count("may_exist");
  const setAside = count("set_aside");
  const sentences: string[] = [];
  const held = created + mayExist;
  if (held > 0) {
    const them = held === 1 ? "it is" : "they are";
    const parts: string[] = [];
    if (created > 0)
      parts.push(
        `${counted(created, "new row")} ${created === 1 ? "was" : "were"} created by an earlier push`,
      );
    if (mayExist > 0)
      parts.push(
        created > 0
          ? `${formatNumber(mayExist)} may already be in Salesforce`
          : `${counted(mayExist, "new row")} may already be in Salesforce from an earlier push`,
      );
    sentences.push(
      `${parts.join(" and ")}: ${them} left out unless you choose to push ${held === 1 ? "it" : "them"} anyway.`,
    );
  }
  if (setAside > 0)
    sentences.push(
      `${counted(setAside, "new row")} ${setAside === 1 ? "was" : "were"} set aside after an earlier push lost its answer: ${
        setAside === 1 ? "it is" : "they are"
      } offered as new again.`,
    );
  return sentences.join(" ");
}

function formatNumber(n: number): string {
  return n.toLocaleString();
}

/** Whether the review compared the file with another org than the one it was exported from. */
export function comparedWithOtherOrg(diff: DiffResult | null): boolean {
  return !!diff?.file_org_id && !!diff.compared_org_id && diff.file_org_id !== diff.compared_org_id;
}

/** What the confirmation says of a file of another org, and the box the user ticks to write to it anyway. */
export function otherOrgDialogText(connectionName: string): string {
  return `This file was exported from another Salesforce org than ${connectionName}. Its record Ids may name other records there, and its values would overwrite them.`;
}
export function otherOrgConfirmText(connectionName: string): string {
  return `Write this file to ${connectionName} all the same`;
}

/**
 * The connection a file belongs to: the usable connection signed in to the file's org, else one of the name
 * the file's metadata gives; null when none is.
 */
export function fileConnectionId(
  file: ImportedFile,
  usable: { id: string; name: string }[],
  orgOf: ReadonlyMap<string, string>,
): string | null {
  const org = file.metadata?.org_id;
  if (org) {
    const same = usable.find((c) => orgOf.get(c.id) === org);
    if (same) return same.id;
  }
  const named = usable.find((c) => c.name === file.metadata?.connection_name);
  // A connection known to be signed in to another org is never taken for the file's by its name.
  if (named && (!org || !orgOf.has(named.id) || orgOf.get(named.id) === org)) return named.id;
  return null;
}

/** The ledger's mark of each marked row, by row number. */
export function ledgerMarks(diff: DiffResult | null): Map<number, LedgerMark> {
  return new Map((diff?.ledger_marks ?? []).map((m) => [m.row_number, m]));
}

export function writePlan(
  diff: DiffResult | null,
  overwriteConflicts: boolean,
  chosenMarked: ReadonlySet<number> = new Set(),
): WritePlan {
  const rows = diff?.rows ?? [];
  const conflictRows = rows.filter(isConflictRow);
  const holdBack = conflictRows.length > 0 && !overwriteConflicts;
  const marks = ledgerMarks(diff);
  const held = (r: DiffRow) =>
    (holdBack && isConflictRow(r)) || (holdsRow(marks.get(r.row_number)) && !chosenMarked.has(r.row_number));
  const rowsToWrite = rows.filter((r) => (r.status === "new" || r.status === "modified") && !held(r));
  return {
    conflictRows,
    holdBack,
    markedLeftOut: rows.filter((r) => holdsRow(marks.get(r.row_number)) && !chosenMarked.has(r.row_number)),
    rowsToWrite,
    modifiedToWrite: rowsToWrite.filter((r) => r.status === "modified").length,
    warnedToWrite: rowsToWrite.filter((r) => r.warnings.length > 0).length,
    actionRowsToSend: rows.filter((r) => Object.keys(r.action_values).length > 0 && !held(r)).length,
  };
}

/** Whether the push leaves this row out: a conflict row while conflicts are held back, or a marked row not chosen. */
export function isHeldBack(row: DiffRow, plan: WritePlan): boolean {
  return (plan.holdBack && isConflictRow(row)) || plan.markedLeftOut.includes(row);
}

/** The rows `execute_sync` is told to push: every row the plan does not hold back, or all (null) when it holds none. */
export function selectedRowNumbers(diff: DiffResult, plan: WritePlan): number[] | null {
  if (!plan.holdBack && plan.markedLeftOut.length === 0 && (diff.ledger_marks?.length ?? 0) === 0)
    return null;
  return diff.rows.filter((r) => !isHeldBack(r, plan)).map((r) => r.row_number);
}

export function canOpen(row: DiffRow): boolean {
  return row.status === "modified" || row.status === "new" || (row.incoming?.length ?? 0) > 0;
}

/** A blank, tab or no-break space at either end of a text, shown so a cell that looks the same is seen to differ. */
const EDGE_BLANKS = /^[ \t\u00a0]+|[ \t\u00a0]+$/g;

export function valueText(value: unknown): string {
  if (value === null || value === undefined) return "-";
  if (typeof value === "boolean") return value ? "true" : "false";
  if (typeof value === "object") return JSON.stringify(value);
  return String(value).replace(EDGE_BLANKS, (blanks) => "\u2423".repeat(blanks.length));
}

/** The file's side of a change: no value there is the field cleared, not a missing value. */
export function newValueText(value: unknown): string {
  return value === null || value === undefined ? "cleared" : valueText(value);
}

// ---- Object list --------------------------------------------------------------------------------------

export function isOfferedObject(o: SObjectListItem): boolean {
  return o.queryable && !o.label.includes("__MISSING LABEL__") && !hasHiddenObjectSuffix(o.name);
}

export function objectOptionText(o: SObjectListItem): string {
  return o.label === "" || o.label === o.name ? o.name : `${o.label} (${o.name})`;
}

export function objectGroups(objects: SObjectListItem[]): {
  salesCloud: SObjectListItem[];
  others: SObjectListItem[];
} {
  const offered = objects.filter(isOfferedObject);
  const byName = new Map(offered.map((o) => [o.name, o]));
  const salesCloud = SALES_CLOUD_OBJECTS.flatMap((name) => (byName.has(name) ? [byName.get(name)!] : []));
  const others = offered
    .filter((o) => !SALES_CLOUD_OBJECTS.includes(o.name))
    .sort((a, b) => a.label.localeCompare(b.label));
  return { salesCloud, others };
}

// ---- Texts of the review ------------------------------------------------------------------------------

export function fileTitle(file: ImportedFile): string {
  if (isLiveSheetPath(file.file_path)) {
    const { workbook, sheet } = parseLiveSheetPath(file.file_path);
    return `Live sheet "${sheet}" in ${workbook}`;
  }
  return fileName(file.file_path);
}

/** One line for each column of the file whose values are not read because a later column has its name. */
export function ignoredColumnTexts(file: ImportedFile): string[] {
  return (file.ignored_columns ?? []).map(({ index, name, kept_index }) =>
    name === ""
      ? `Column ${index + 1} has no name, like column ${kept_index + 1}, and was ignored.`
      : `Column ${index + 1} (${name}) has the same name as column ${kept_index + 1} and was ignored.`,
  );
}

/** The skipped columns that are fields of the object (read-only ones); those that are none have notices. */
export function readOnlySkipped(diff: DiffResult): string[] {
  const absent = new Set(diff.absent_fields ?? []);
  return diff.skipped_fields.filter((name) => !absent.has(name));
}

export function skippedText(diff: DiffResult): string {
  const skipped = readOnlySkipped(diff);
  const n = skipped.length;
  return `${n} ${plural(n, "column")} will be ignored (not updateable): ${skipped.join(", ")}`;
}

export function conflictText(n: number): string {
  return `${n} record${n === 1 ? " was" : "s were"} also changed in Salesforce, differently, since the sheet was opened. They are held back so nobody's edit is lost without you seeing it.`;
}

export function incomingText(n: number): string {
  return `${n} record${n === 1 ? " has" : "s have"} changes made in Salesforce since the sheet was opened, in fields you did not touch. Those are left alone: your sheet's older values will not overwrite them.`;
}

/**
 * The rows with warnings, apart: those that send something, and unchanged rows, whose warnings say why a
 * cell was left as Salesforce holds it (a spreadsheet program's rewriting of it, a field that cannot be updated).
 */
export function warnedRows(diff: DiffResult): { sending: number; leftAsTheyAre: number } {
  let sending = 0;
  let leftAsTheyAre = 0;
  for (const r of diff.rows) {
    if (r.warnings.length === 0) continue;
    if (r.status === "unchanged") leftAsTheyAre += 1;
    else if (r.status !== "error") sending += 1;
  }
  return { sending, leftAsTheyAre };
}

export function leftAsTheyAreText(n: number): string {
  return `${counted(n, "unchanged row")} ${n === 1 ? "has" : "have"} cells left as Salesforce holds them, with the reason on the row.`;
}

export function warningText(n: number): string {
  return `${n} ${plural(n, "row")} ${n === 1 ? "has" : "have"} validation warnings (picklist mismatch, required field, etc.). You can still apply, but Salesforce will reject those records at write time.`;
}

export const NOTHING_UNCHANGED = "Nothing to apply - all rows are unchanged";
export const NO_ROWS = "The file has no rows";
export const NOTHING_HELD_BACK = "Nothing to apply - every change is held back as a conflict";
export const NOTHING_BUT_ERRORS = "Nothing to apply - every row has an error";

/** Nothing to apply while some rows are errors and the others unchanged. */
export function nothingWithErrorsText(errors: number): string {
  return `Nothing to apply - ${errors} ${plural(errors, "row")} with errors, the others unchanged`;
}

/**
 * The summary beside Apply: the rows part (its count is shown in bold) and the actions part, or the
 * nothing-to-apply text when neither has anything.
 */
export function summary(diff: DiffResult, plan: WritePlan): { count: number | null; text: string } {
  const n = plan.rowsToWrite.length;
  let actions = "";
  if (plan.actionRowsToSend > 0) {
    const a = plan.actionRowsToSend;
    actions = `${n > 0 ? " · " : ""}${a} feed post${s(a)} / note${s(a)} will be created`;
  }
  const left = plan.markedLeftOut.length;
  const leftOut = left > 0 ? ` · ${left} left out` : "";
  if (n === 0) {
    if (actions !== "") return { count: null, text: actions + leftOut };
    if (left > 0)
      return {
        count: null,
        text: `${counted(left, "new row")} left out: an earlier push may have created ${left === 1 ? "it" : "them"}`,
      };
    if (diff.rows.length === 0) return { count: null, text: NO_ROWS };
    const changesHeld =
      plan.holdBack && plan.conflictRows.some((r) => r.status === "new" || r.status === "modified");
    if (changesHeld) return { count: null, text: NOTHING_HELD_BACK };
    const errors = diff.rows.filter((r) => r.status === "error").length;
    if (errors === diff.rows.length) return { count: null, text: NOTHING_BUT_ERRORS };
    return { count: null, text: errors > 0 ? nothingWithErrorsText(errors) : NOTHING_UNCHANGED };
  }
  const parts: string[] = [];
  const newToWrite = n - plan.modifiedToWrite;
  if (newToWrite > 0) parts.push(`${newToWrite} new`);
  if (plan.modifiedToWrite > 0) parts.push(`${plan.modifiedToWrite} modified`);
  let text = ` ${plural(n, "row")} will be written`;
  if (parts.length > 0) text += ` (${parts.join(", ")})`;
  if (plan.holdBack) text += ` · ${plan.conflictRows.length} held back`;
  return { count: n, text: text + leftOut + actions };
}

// ---- Activities the push will create ------------------------------------------------------------------

/** The action columns that make an activity record, in the order the push sends them, and what each makes. */
const ACTIVITY_KIND: Record<(typeof ACTION_COLUMNS)[number]["label"], string> = {
  "Feed Post": "Feed post",
  Note: "Note",
  Task: "Task",
  "Log Call": "Logged call",
  Event: "Event",
};
export const ACTIVITY_COLUMNS: readonly { column: string; kind: string }[] = ACTION_COLUMNS.map((a) => ({
  column: a.column,
  kind: ACTIVITY_KIND[a.label],
}));

export interface PlannedActivity {
  rowNumber: number;
  /** "Note on Acme", "Task on 0015g00000XyZ12AAB", "Event on Brand New (new record)". */
  head: string;
  /** The cell's text, whole, as the push sends it. */
  text: string;
}

/**
 * The activities a push of this review makes, in row order and, within a row, in the push's order of
 * kinds. Only rows the push is given make any (a held-back conflict row is not sent at all), and a row
 * needs a record to hang them on: its id (whether or not the row itself is written), or, for a new row
 * that is written, the record the push creates first. Other action columns make nothing.
 */
export function plannedActivities(diff: DiffResult, plan: WritePlan): PlannedActivity[] {
  const written = new Set(plan.rowsToWrite.map((r) => r.row_number));
  const out: PlannedActivity[] = [];
  for (const r of diff.rows) {
    if (isHeldBack(r, plan)) continue;
    const created = !r.id && r.status === "new" && written.has(r.row_number);
    if (!r.id && !created) continue;
    const on = created
      ? r.label !== null
        ? `${r.label} (new record)`
        : `the new record of row ${r.row_number}`
      : (r.label ?? r.id);
    for (const { column, kind } of ACTIVITY_COLUMNS) {
      const text = r.action_values[column];
      if (text !== undefined) out.push({ rowNumber: r.row_number, head: `${kind} on ${on}`, text });
    }
  }
  return out;
}

/** The heading over the list of planned activities. */
export function activitiesHeading(n: number): string {
  return `${n} ${plural(n, "activity", "activities")} will be created:`;
}

export function canApply(plan: WritePlan): boolean {
  return plan.rowsToWrite.length > 0 || plan.actionRowsToSend > 0;
}

export type Tone = "muted" | "warning" | "danger" | "info";

/** The row's short facts after its number and id, in order, each with the colour it is shown in. */
export function rowFacts(row: DiffRow): { text: string; tone: Tone }[] {
  const facts: { text: string; tone: Tone }[] = [];
  const w = row.warnings.length;
  if (w > 0) facts.push({ text: `${w} ${plural(w, "warning")}`, tone: "warning" });
  const c = row.conflicts?.length ?? 0;
  if (c > 0) facts.push({ text: `${c} ${plural(c, "conflict")}`, tone: "danger" });
  if (row.status === "modified")
    facts.push({ text: `${row.changes.length} field${s(row.changes.length)} changed`, tone: "muted" });
  const i = row.incoming?.length ?? 0;
  if (i > 0) facts.push({ text: `${i} changed in Salesforce`, tone: "info" });
  const a = Object.keys(row.action_values).length;
  if (a > 0) facts.push({ text: `${a} ${plural(a, "action")}`, tone: "muted" });
  if (row.status === "error" && row.error) facts.push({ text: row.error, tone: "danger" });
  return facts;
}

/** The row's record id, or what becomes of a row without one: only a new row is inserted. */
export function rowIdText(row: DiffRow): string {
  if (row.id) return row.id;
  return row.status === "error" ? "(no Id)" : "(no Id - will be inserted)";
}

export const STATUS_BADGE: Record<RowStatus, string> = {
  new: "NEW",
  modified: "MODIFIED",
  unchanged: "UNCHANGED",
  error: "ERROR",
};

/** The confirmation's count lines, in order. */
export function dialogLines(diff: DiffResult, plan: WritePlan, overwriteConflicts: boolean): string[] {
  const lines: string[] = [];
  const inserted = plan.rowsToWrite.length - plan.modifiedToWrite;
  if (inserted > 0) lines.push(`${inserted} new record${s(inserted)} will be inserted`);
  const left = plan.markedLeftOut.length;
  if (left > 0) lines.push(`${left} row${s(left)} an earlier push may have created will be left out`);
  const m = plan.modifiedToWrite;
  if (m > 0) lines.push(`${m} existing record${s(m)} will be updated`);
  const c = plan.conflictRows.length;
  if (c > 0) {
    lines.push(
      overwriteConflicts
        ? `${c} conflicting record${s(c)} will be overwritten with your values`
        : `${c} conflicting record${s(c)} will be held back`,
    );
  }
  lines.push(`${diff.unchanged_count} unchanged row${s(diff.unchanged_count)} will be skipped`);
  return lines;
}

export function warnedDialogText(n: number): string {
  return `${n} ${plural(n, "row")} ${n === 1 ? "has" : "have"} validation warnings and will likely be rejected by Salesforce. Failed records will be listed in the result.`;
}

export function applyButtonText(n: number): string {
  return `Apply ${n} ${plural(n, "change")}`;
}

// ---- Texts of the results view ------------------------------------------------------------------------

export type Outcome = "applied" | "failed" | "partial" | "unconfirmed";

/** Codes of results that are neither written nor refused (the back end's words). */
export const NOT_CONFIRMED = "NOT_CONFIRMED";
export const ALREADY_IN_SALESFORCE = "ALREADY_IN_SALESFORCE";

type RecordResult = SyncResult["results"][number];

/** Rows Salesforce may have written without saying so: its answer never came. */
export function notConfirmed(result: SyncResult): RecordResult[] {
  return result.results.filter((r) => !r.success && r.error_code === NOT_CONFIRMED);
}

/** New rows not created again because Salesforce already holds them (made by a push whose answer was lost). */
export function alreadyInSalesforce(result: SyncResult): RecordResult[] {
  return result.results.filter((r) => !r.success && r.error_code === ALREADY_IN_SALESFORCE);
}

/** Rows that failed: neither written, nor perhaps written, nor already there. */
export function failedRecords(result: SyncResult): RecordResult[] {
  return result.results.filter(
    (r) => !r.success && r.error_code !== NOT_CONFIRMED && r.error_code !== ALREADY_IN_SALESFORCE,
  );
}

/** Records the push wrote (inserts and updates; activities are extra). */
export function recordsWritten(result: SyncResult): number {
  return result.inserted_count + result.updated_count;
}

/**
 * How the push went, measured against the `counted` rows the confirmation promised to write: all of them
 * written is the only success, and nothing written at all is a failure even when no row reports one. Rows
 * Salesforce did not confirm make it neither: their outcome is not known.
 */
export function resultOutcome(result: SyncResult, counted: number): Outcome {
  const written = recordsWritten(result);
  if (notConfirmed(result).length > 0) return "unconfirmed";
  if (result.failure_count === 0 && written >= counted) return "applied";
  if (result.success_count === 0) return "failed";
  return "partial";
}

const HEADINGS: Record<Outcome, string> = {
  applied: "All changes applied",
  failed: "Sync failed",
  partial: "Partial success",
  unconfirmed: "Not confirmed by Salesforce",
};

/** What to do about rows Salesforce may have written; null when there are none. */
export function unconfirmedText(result: SyncResult): string | null {
  const n = notConfirmed(result).length;
  if (n === 0) return null;
  const one = n === 1;
  return `Salesforce may have written ${one ? "this record" : `these ${n} records`}: its answer did not arrive. Check ${one ? "it" : "them"} in Salesforce before applying again. Before a new record is sent again, Quorvel looks for it in Salesforce by its values and does not create it twice.`;
}

export function resultHeading(result: SyncResult, counted = 0): string {
  return HEADINGS[resultOutcome(result, counted)];
}

/** Said when rows the confirmation counted got no result at all (none failed, yet fewer were written). */
export function unwrittenText(result: SyncResult, counted: number): string | null {
  const missing = counted - recordsWritten(result) - result.failure_count;
  if (missing <= 0) return null;
  return `${missing} ${plural(missing, "row")} of the review ${missing === 1 ? "was" : "were"} not written`;
}

export function resultLine(result: SyncResult): string {
  const t = result.total_attempted;
  let text = `${result.success_count} of ${t} ${plural(t, "record")} written to ${result.object_name}`;
  const parts: [number, (n: number) => string][] = [
    [result.inserted_count, (n) => `${n} inserted`],
    [result.updated_count, (n) => `${n} updated`],
    [result.feed_posts_created, (n) => `${n} feed post${s(n)}`],
    [result.notes_created, (n) => `${n} note${s(n)}`],
    [result.tasks_created, (n) => `${n} task${s(n)}`],
    [result.calls_created, (n) => `${n} call${s(n)} logged`],
    [result.events_created, (n) => `${n} event${s(n)}`],
    [failedRecords(result).length, (n) => `${n} failed`],
    [alreadyInSalesforce(result).length, (n) => `${n} already in Salesforce`],
    [notConfirmed(result).length, (n) => `${n} not confirmed`],
  ];
  for (const [n, say] of parts) if (n > 0) text += ` · ${say(n)}`;
  return text;
}

export function failedLine(r: RecordResult): string {
  const head = [r.operation.toUpperCase(), `Row ${r.row_number}`];
  if (r.id) head.push(r.id);
  const code = r.error_code ? `[${r.error_code}] ` : "";
  return `${head.join(" ")} ${code}${r.error_message ?? "Unknown error"}`;
}

// ---- Live-sheet id write-back -------------------------------------------------------------------------

export function successfulInserts(result: SyncResult): number {
  return result.results.filter((r) => r.success && r.operation === "insert").length;
}

export function idsMissingText(n: number): string {
  const one = n === 1;
  return `${n} new record${one ? " was" : "s were"} created in Salesforce, but Quorvel could not write the new Id${one ? "" : "s"} back into the sheet. Delete ${one ? "that row" : "those rows"} from the sheet, or Apply will create ${one ? "it" : "them"} again.`;
}
