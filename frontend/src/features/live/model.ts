// The rules and texts of the Live sheets screen and its two panels, pure so they are tested alone: which
// live sheet is active and whether it is lost, the status indicator, relative times, the review's groups
// and counts, the apply texts, and the sheet assistant's history and proposal texts.
import type {
  LiveLinkEntry,
  LivePullResult,
  LiveStatus,
  PriorTurn,
  ProposedCell,
  SheetAnswer,
  EditProposal,
  TakeResult,
} from "../../bridge/live";
import type { DiffResult, DiffRow, SyncResult } from "../../bridge/sync";
import { SPREADSHEET_HOST as HOST } from "../../frame/platform";
import type { LiveSheet } from "../../stores/defaults";
import { counted, plural } from "../../ui/plural";

// ---- Texts that name the host ------------------------------------------------------------------------

export const OPEN_IN_HOST = `Open in ${HOST}`;
export const CHECK_HOST_AGAIN = `Check ${HOST} again`;
export const SHOW_IN_HOST = `Show in ${HOST}`;
export const LEAVE_HOST_MODE = `Leave ${HOST} mode`;
export const LIVE_IN_HOST = `Live in ${HOST}`;
export const OPEN_PANEL_TEXT = `Runs the query and opens the results in ${HOST} as a workbook named after it, saved in Documents › Quorvel. ${HOST} starts if it is not already open. Edit there; your changes show up here.`;
export const OPEN_PANEL_CLOSING = `You can also open any query from Sales Data with its ${OPEN_IN_HOST} button.`;
export const SEARCH_OPEN_TOOLTIP = `Open these results in a new ${HOST} workbook that stays connected (Quillet)`;
export const SWATCH_TOOLTIP = `This colour marks these cells in ${HOST}`;
export const NO_CHANGES_TEXT = `No changes yet. Edit cells in ${HOST}; when you come back to Quorvel they appear here and are coloured in the sheet.`;
export const DEFAULT_QUERY =
  "SELECT Id, Name, StageName, Amount, CloseDate, NextStep FROM Opportunity ORDER BY Name";

export const HOST_MISSING_TEXT = `${HOST} is not installed on this computer, so live sheets cannot open here. Install ${HOST} and python3-uno with your package manager, then check again.`;
export const HOST_HIDDEN_TEXT = `${HOST} runs here without a window (there is no desktop display, or only its build without a user interface is installed), so a live sheet opens out of sight. To see and edit live sheets, run Quorvel on a desktop with ${HOST} installed.`;

/** What the screens say about the host before the user tries to open a sheet; null when all is well. */
export function hostNote(status: LiveStatus | undefined): string | null {
  if (!status?.host) return null;
  if (!status.host.installed) return HOST_MISSING_TEXT;
  return status.host.visible ? null : HOST_HIDDEN_TEXT;
}

export function pullSuccessText(result: LivePullResult): string {
  return `${result.record_count} ${result.object_name} records open in ${HOST} as ${result.workbook}.`;
}

export function pullFailureText(message: string): string {
  return `Opening in ${HOST} failed: ${message}`;
}

export function lostNoticeText(workbook: string): string {
  return `${displayName(workbook)} is no longer open in ${HOST}. Open it again from Documents › Quorvel to carry on, or open something new.`;
}

export function checkedText(at: Date): string {
  const hh = String(at.getHours()).padStart(2, "0");
  const mm = String(at.getMinutes()).padStart(2, "0");
  return `Checked ${hh}:${mm}. Rechecked each time you come back from ${HOST}.`;
}

export type IndicatorTone = "amber" | "green" | "grey";

export function indicator(
  status: LiveStatus | undefined,
  failed: boolean,
): { tone: IndicatorTone; text: string } {
  if (failed) return { tone: "amber", text: `${HOST} not reachable` };
  if (status?.running) return { tone: "green", text: `${HOST} is open` };
  return { tone: "grey", text: `${HOST} is closed` };
}

// ---- Live sheets and the active one ------------------------------------------------------------------

/** The workbook's name less a final ".xlsx" in any letter case. */
export function displayName(workbook: string): string {
  return workbook.replace(/\.xlsx$/i, "");
}

export function sameSheet(a: LiveSheet | null, b: { workbook: string; sheet: string } | null): boolean {
  return !!a && !!b && a.workbook === b.workbook && a.sheet === b.sheet;
}

export function presentSheets(status: LiveStatus | undefined): LiveLinkEntry[] {
  return (status?.linked ?? []).filter((l) => l.present);
}

export function findActiveLink(
  status: LiveStatus | undefined,
  active: LiveSheet | null,
): LiveLinkEntry | null {
  return presentSheets(status).find((l) => sameSheet(active, l)) ?? null;
}

/** The choice list's entry: the display name, then " › " and the sheet when the sheet is named otherwise. */
export function sheetChoiceLabel(entry: { workbook: string; sheet: string }): string {
  const name = displayName(entry.workbook);
  return entry.sheet === name ? name : `${name} › ${entry.sheet}`;
}

export interface StatusFetch {
  /** When the last successful fetch finished (ms), 0 before any. */
  updatedAt: number;
  fetching: boolean;
  failed: boolean;
}

/** A status counts once a fetch has succeeded, is not running and finished at or after the active sheet was set. */
export function isFresh(fetch: StatusFetch, activeSetAt: number): boolean {
  return fetch.updatedAt > 0 && !fetch.fetching && !fetch.failed && fetch.updatedAt >= activeSetAt;
}

export interface ActiveSheetState {
  link: LiveLinkEntry | null;
  lost: boolean;
  /** Lost and its workbook is not saved in the Quillet folder: the active sheet goes at once. */
  clear: boolean;
  /** Lost but saved: the notice with "Forget this workbook". */
  notice: string | null;
}

export function activeSheetState(
  status: LiveStatus | undefined,
  active: LiveSheet | null,
  fetch: StatusFetch,
  activeSetAt: number,
): ActiveSheetState {
  const link = findActiveLink(status, active);
  const lost = !!active && !link && isFresh(fetch, activeSetAt);
  if (!lost || !active) return { link, lost: false, clear: false, notice: null };
  const saved = (status?.saved ?? []).includes(active.workbook);
  return { link, lost, clear: !saved, notice: saved ? lostNoticeText(active.workbook) : null };
}

/** Whole minutes since the pull: "just now", "{}m ago", "{}h ago", else the local date; null when not a date. */
export function relativeTime(pulledAt: string, now: number = Date.now()): string | null {
  const at = Date.parse(pulledAt);
  if (Number.isNaN(at)) return null;
  const minutes = Math.floor((now - at) / 60_000);
  if (minutes < 1) return "just now";
  if (minutes < 60) return `${minutes}m ago`;
  if (minutes < 1_440) return `${Math.floor(minutes / 60)}h ago`;
  return new Date(at).toLocaleDateString();
}

/** The line under a live sheet: connection, object, rows and when it was opened. */
export function linkLine(entry: LiveLinkEntry, now: number = Date.now()): string {
  const when = relativeTime(entry.pulled_at, now);
  return [
    entry.connection_name,
    entry.object_name,
    `${entry.record_count} rows`,
    when === null ? "opened" : `opened ${when}`,
  ].join(" · ");
}

/** Update CRM's "Full review" address for the active link. */
export function fullReviewPath(link: LiveLinkEntry): string {
  const q = new URLSearchParams({
    wb: link.workbook,
    live: link.sheet,
    conn: link.connection_id,
    object: link.object_name,
  });
  return `/update?${q.toString()}`;
}

// ---- The changes panel -------------------------------------------------------------------------------

export const SWATCHES = {
  edit: "rgb(255, 235, 156)",
  conflict: "rgb(255, 199, 206)",
  new: "rgb(198, 239, 206)",
  incoming: "rgb(221, 235, 247)",
} as const;

export interface ReviewGroups {
  edits: DiffRow[];
  conflicts: DiffRow[];
  inserts: DiffRow[];
  incoming: DiffRow[];
}

export function reviewGroups(diff: DiffResult): ReviewGroups {
  const conflicted = (r: DiffRow) => (r.conflicts?.length ?? 0) > 0;
  return {
    edits: diff.rows.filter((r) => r.status === "modified" && !conflicted(r)),
    conflicts: diff.rows.filter(conflicted),
    inserts: diff.rows.filter((r) => r.status === "new"),
    incoming: diff.rows.filter((r) => (r.incoming?.length ?? 0) > 0),
  };
}

export function recordsToSend(groups: ReviewGroups, overwrite: boolean): number {
  return groups.edits.length + (overwrite ? groups.conflicts.length : 0) + groups.inserts.length;
}

/** Every review row's number, less the conflicting rows while overwrite is off. */
export function chosenRows(diff: DiffResult, overwrite: boolean): number[] {
  return diff.rows.filter((r) => overwrite || (r.conflicts?.length ?? 0) === 0).map((r) => r.row_number);
}

export function valueText(value: unknown): string {
  if (value === null || value === undefined || value === "") return "(blank)";
  if (typeof value === "string") return value;
  return JSON.stringify(value);
}

export function rowTitle(row: DiffRow): string {
  return row.label ?? row.id ?? "";
}

export function readyText(toSend: number, conflicts: number, overwrite: boolean): string {
  const held = !overwrite && conflicts > 0 ? `, ${conflicts} held back` : "";
  return `${toSend} record${toSend === 1 ? "" : "s"} ready to send${held}`;
}

export function unmatchedText(n: number): string {
  return `${n} row${n === 1 ? "" : "s"} could not be matched to a Salesforce record (Id changed or deleted).`;
}

export function takeText(result: TakeResult): string {
  if (result.cells === 0) return "Nothing to bring in: the sheet already matches Salesforce.";
  return `${counted(result.cells, "cell")} in ${counted(result.records, "record")} updated from Salesforce`;
}

/** The dialog's first line, around the connection name (shown in bold between the two parts). */
export function applyDialogParts(
  toSend: number,
  objectName: string,
  inserts: number,
): { before: string; after: string } {
  return {
    before: `You're about to write ${toSend} ${objectName} record${toSend === 1 ? "" : "s"} in `,
    after: `${inserts > 0 ? `, ${inserts} of them new` : ""}.`,
  };
}

/**
 * What the review says when it had no base to compare with: why, and that every difference then shows
 * as the user's edit; null for a three-way review.
 */
export function twoWayNotice(reason: string | null | undefined): string | null {
  if (!reason) return null;
  const why =
    reason === "other_source"
      ? "This sheet's starting point was taken from another org or object than the one it is compared with"
      : "Quorvel no longer has this sheet's starting point (the values it was opened with)";
  return `${why}, so it cannot tell your edits from changes made in Salesforce since. Every difference below shows as your edit, and applying writes the sheet's values over any change others made meanwhile. Open the sheet again from Quillet to start from Salesforce's current values.`;
}

export const TWO_WAY_CONFIRM = "Write the sheet's values over changes others made in Salesforce";

export function overwriteSentence(conflicts: number): string {
  return `${conflicts} conflicting record${conflicts === 1 ? "" : "s"} will be overwritten with your values.`;
}

export function applyButtonLabel(n: number): string {
  return `Apply ${n} change${n === 1 ? "" : "s"}`;
}

/** After a push: a success note, or the warning naming the first three rejections. */
export function applyOutcome(result: SyncResult): { ok: boolean; text: string } {
  if (result.failure_count === 0)
    return { ok: true, text: `${counted(result.success_count, "record")} updated in Salesforce` };
  const rejected = result.results
    .filter((r) => !r.success)
    .slice(0, 3)
    .map((r) => `row ${r.row_number}: ${r.error_message ?? ""}`)
    .join("; ");
  return {
    ok: false,
    text: `${result.success_count} saved, ${result.failure_count} rejected by Salesforce: ${rejected}`,
  };
}

// ---- The sheet assistant -----------------------------------------------------------------------------

export type AssistantMode = "ask" | "edit";

export interface AssistantEntry {
  mode: AssistantMode;
  question: string;
  answer?: SheetAnswer;
  proposal?: EditProposal;
  error?: string;
  outcome?: string;
}

export const HISTORY_TURNS = 6;
export const SHOWN_ANSWER_ROWS = 20;
export const SHOWN_CHANGES = 200;

/** The {question, sql} of the last six earlier entries whose answer has SQL, oldest first. */
export function historyFor(entries: AssistantEntry[]): PriorTurn[] {
  const answered = entries.filter((e) => !!e.answer && e.answer.sql !== "");
  return answered.slice(-HISTORY_TURNS).map((e) => ({ question: e.question, sql: e.answer!.sql }));
}

export function hintText(mode: AssistantMode): string {
  return mode === "ask"
    ? "Try “Which deals over 50k close this quarter?” or “Total amount by stage”."
    : "Try “Mark deals that closed before 2026 and are still open as Closed Lost”. You see every change before it is written.";
}

export function rowsNote(answer: SheetAnswer): string | null {
  if (answer.rows.length <= SHOWN_ANSWER_ROWS) return null;
  return `First ${SHOWN_ANSWER_ROWS} of ${answer.rows.length}${answer.truncated ? "+" : ""} rows`;
}

export function nothingToChangeText(proposal: EditProposal): string {
  return `Nothing to change: ${proposal.records === 0 ? "no rows matched" : "those rows already have those values"}.`;
}

export function proposalHeadline(proposal: EditProposal): string {
  return `${counted(proposal.changes.length, "cell")} in ${counted(proposal.records, "record")}:`;
}

export function shownChanges(proposal: EditProposal): { shown: ProposedCell[]; more: string | null } {
  const rest = proposal.changes.length - SHOWN_CHANGES;
  return {
    shown: proposal.changes.slice(0, SHOWN_CHANGES),
    more: rest > 0 ? `and ${rest} more` : null,
  };
}

export function ignoredText(proposal: EditProposal): string | null {
  if (proposal.ignored_columns.length === 0) return null;
  return `Left out (not columns in this sheet): ${proposal.ignored_columns.join(", ")}`;
}

export function writtenText(written: number, skipped: number): string {
  const skip = skipped > 0 ? `. ${skipped} skipped because you changed them since.` : ".";
  return `Written to the sheet: ${written} ${plural(written, "cell")}${skip} They are now in Changes, ready to review and apply.`;
}

export const DISCARDED_TEXT = "Discarded. Nothing was changed.";
