// The rules and texts of the Manage screen's write dialogs (close deals as lost, reassign records, fix a
// picklist value): the line over the previewed records, when the write may start, what it confirms, and
// the outcome line with its failures. Every count is the number of records the preview listed, and
// those ids are exactly what the write is sent.
import type { OrgUser } from "../../bridge/admin";
import type { RecordPreview, StaleCloseKind, WriteSummary } from "../../bridge/admin-fixes";
import type { StaleCategory } from "../../bridge/admin";
import type { PicklistEntry } from "../../bridge/data";
import { plural } from "../../ui/plural";
import { grouped } from "./format";

/** The words one dialog counts, waits, confirms and reports with. */
export interface FixWords {
  title: string;
  /** The thing counted: "deal", "record". */
  noun: string;
  loading: string;
  loadFailed: string;
  /** After the count: "will close". */
  will: string;
  /** Before the count of written records: "Closed". */
  done: string;
  /** Prefix of the notification of a write that failed as a whole. */
  failed: string;
}

export const CLOSE_WORDS: FixWords = {
  title: "Close deals as lost",
  noun: "deal",
  loading: "Loading deals…",
  loadFailed: "Couldn't load the deals to close.",
  will: "will close",
  done: "Closed",
  failed: "Close failed: ",
};

export const REASSIGN_WORDS: FixWords = {
  title: "Reassign records",
  noun: "record",
  loading: "Loading records…",
  loadFailed: "Couldn't load the records to move.",
  will: "will move",
  done: "Reassigned",
  failed: "Reassignment failed: ",
};

export const PICKLIST_FIX_WORDS: FixWords = {
  title: "Fix a picklist value",
  noun: "record",
  loading: "Loading records…",
  loadFailed: "Couldn't load the records.",
  will: "will change",
  done: "Updated",
  failed: "Fix failed: ",
};

export const NO_STAGE = "No closed-lost stage found";
export const USER_PLACEHOLDER = "Select an active user…";
export const OPTION_PLACEHOLDER = "Select a valid option…";

/** "1 deal", "1,234 deals". */
export function countedNoun(n: number, noun: string, locale?: string): string {
  return `${grouped(n, locale)} ${plural(n, noun)}`;
}

/** The records a write is sent: the ids of exactly the rows the preview listed, in its order. */
export function previewIds(preview: RecordPreview): string[] {
  return preview.records.map((r) => r.id);
}

/** " (first 2000; re-run for more)" when more records match than were listed, else "". */
export function cappedNote(preview: RecordPreview): string {
  return preview.capped ? ` (first ${preview.records.length}; re-run for more)` : "";
}

export type PreviewState =
  { status: "pending" } | { status: "error" } | { status: "ready"; preview: RecordPreview };

/** The line above the record list: waiting, failed, or "{n} {noun}s will …" with the capped note. */
export function previewLine(words: FixWords, state: PreviewState, locale?: string): string {
  if (state.status === "pending") return words.loading;
  if (state.status === "error") return words.loadFailed;
  const n = state.preview.records.length;
  return `${countedNoun(n, words.noun, locale)} ${words.will}${cappedNote(state.preview)}`;
}

/** The write may start once a value is chosen, the preview lists a record and no write runs. */
export function canApply(chosen: boolean, preview: RecordPreview | undefined, writing: boolean): boolean {
  return chosen && preview !== undefined && preview.records.length > 0 && !writing;
}

export function closeButton(n: number, locale?: string): string {
  return `Close ${countedNoun(n, "deal", locale)}`;
}

export function reassignButton(n: number, userName: string | null, locale?: string): string {
  const base = `Apply to ${countedNoun(n, "record", locale)}`;
  return userName === null ? base : `${base} → ${userName}`;
}

export function updateButton(n: number, locale?: string): string {
  return `Update ${countedNoun(n, "record", locale)}`;
}

export interface Outcome {
  /** Nothing failed: the only outcome shown with a success mark. */
  clean: boolean;
  /** "Closed 3 deals". */
  done: string;
  /** ", 2 failed" (shown in the warning colour), or null. */
  failed: string | null;
}

/** The outcome line, read as done + failed + ".". */
export function outcome(words: FixWords, summary: WriteSummary, locale?: string): Outcome {
  return {
    clean: summary.failed === 0,
    done: `${words.done} ${countedNoun(summary.succeeded, words.noun, locale)}`,
    failed: summary.failed > 0 ? `, ${grouped(summary.failed, locale)} failed` : null,
  };
}

export function outcomeText(o: Outcome): string {
  return `${o.done}${o.failed ?? ""}.`;
}

/** One row of what the write confirms: "Org", "Demo org". */
export type ConfirmRow = readonly [label: string, value: string];

/** What a write confirms, in order: the org, the object, then the dialog's own rows, then the count. */
export function confirmRows(
  orgName: string,
  objectName: string,
  rows: readonly ConfirmRow[],
  preview: RecordPreview | undefined,
  locale?: string,
): ConfirmRow[] {
  const count = preview === undefined ? "-" : grouped(preview.records.length, locale);
  return [["Org", orgName], ["Object", objectName], ...rows, ["Records", count]];
}

// The close-as-lost dialog.

/** Only the stale rows of the object named exactly "Opportunity" offer "Close as lost". */
export function offersClose(c: StaleCategory): boolean {
  return c.object_name === "Opportunity";
}

/** The preview's kind: "overdue" for an overdue row, "neglected" for any other. */
export function closeKind(c: StaleCategory): StaleCloseKind {
  return c.kind === "overdue" ? "overdue" : "neglected";
}

export function closeDescription(kind: StaleCloseKind, days: number): string {
  const which = kind === "overdue" ? "past their close date" : `untouched in ${days} days`;
  return `Mark the open opportunities ${which} as closed-lost. This writes to Salesforce.`;
}

/** The stage kept when it is still listed, else the first listed, else "" (nothing to choose). */
export function chosenStage(stages: readonly string[], chosen: string): string {
  return chosen !== "" && stages.includes(chosen) ? chosen : (stages[0] ?? "");
}

// The reassignment dialog.

/**
 * The description around the owner's name, which is shown emphasised. Opened from the Ownership tab the
 * owner need not be deactivated, so the description does not call them so there.
 */
export function reassignDescription(
  objectName: string,
  deactivated: boolean,
): { before: string; after: string } {
  const who = deactivated ? " records owned by the deactivated user " : " records owned by ";
  return { before: `Move ${objectName}${who}`, after: " to an active user. This writes to Salesforce." };
}

/** The users offered as new owner: every listed user but the current owner, "Name (Title)". */
export function ownerChoices(users: readonly OrgUser[], ownerId: string): { id: string; text: string }[] {
  return users
    .filter((u) => u.id !== ownerId)
    .map((u) => ({ id: u.id, text: u.title ? `${u.name} (${u.title})` : u.name }));
}

// The picklist fix dialog.

export function picklistFixDescription(value: string, fieldLabel: string): string {
  return `Replace the invalid value "${value}" in ${fieldLabel} with a valid option, across every record that has it. This writes to Salesforce.`;
}

/** The active option values other than the invalid one, in describe order, each once. */
export function replacementOptions(entries: readonly PicklistEntry[], invalid: string): string[] {
  const seen = new Set<string>();
  for (const e of entries) if (e.active && e.value !== invalid) seen.add(e.value);
  return [...seen];
}
