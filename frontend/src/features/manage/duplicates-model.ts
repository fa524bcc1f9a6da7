// The Duplicates tab's rules and texts: the fields a scan may check, the summary line, the colour of a
// group's count, and the cells of an inspected group's records.
import type { DupRecord, DuplicateScanResult } from "../../bridge/admin-hygiene";
import type { FieldDescribe } from "../../bridge/data";
import { plural } from "../../ui/plural";
import { grouped } from "./format";

export const DUPLICATE_TEXTS = {
  field: "Check field",
  run: "Scan for duplicates",
  before: "Pick an object and field, then scan to find duplicate values",
  running: "Scanning for duplicates…",
  failed: "Duplicate scan failed: ",
  loading: "Loading records…",
  loadFailed: "Couldn't load records: ",
  noRecords: "No records hold this value any more.",
  advise: "Which to keep?",
  readvise: "Re-assess",
  adviceFailed: "Couldn't get a recommendation: ",
};

/** The field a scan checks until the user picks another. */
export const DEFAULT_CHECK_FIELD = "Name";

const CHECKABLE_TYPES = new Set(["string", "email", "phone", "url", "textarea", "picklist"]);

/**
 * The field a scan of this object checks first: Name where the object has one; else the field the org
 * names its records by (a Case's number, a Task's or an Event's subject); else "Name" until the describe
 * is known.
 */
export function defaultCheckField(fields: readonly FieldDescribe[]): string {
  if (fields.length === 0 || fields.some((f) => f.name === DEFAULT_CHECK_FIELD)) return DEFAULT_CHECK_FIELD;
  return (
    fields.find((f) => f.name_field === true)?.name ?? fields.find((f) => f.name === "Subject")?.name ?? ""
  );
}

export interface FieldChoice {
  name: string;
  label: string;
}

/**
 * The text-like fields of the describe that SOQL can group by (a long text area cannot be; a describe
 * that does not say leaves the field in), by label in the locale's order. The chosen field is always among
 * the choices, so the list never shows one field while another is scanned: with no describe yet, or an
 * object whose Name is not such a field, it is offered on its own at the top (by its label when the
 * describe has it).
 */
export function checkFields(
  fields: readonly FieldDescribe[],
  chosen: string,
  locale?: string,
): FieldChoice[] {
  const choices = fields
    .filter((f) => CHECKABLE_TYPES.has(f.field_type) && f.groupable !== false)
    .map((f) => ({ name: f.name, label: f.label }))
    .sort((a, b) => a.label.localeCompare(b.label, locale));
  if (chosen === "" || choices.some((c) => c.name === chosen)) return choices;
  const known = fields.find((f) => f.name === chosen);
  return [{ name: chosen, label: known?.label ?? chosen }, ...choices];
}

/** The summary line, and whether it is the clean one (shown with a success mark). */
export function duplicateSummary(r: DuplicateScanResult, locale?: string): { clean: boolean; text: string } {
  if (r.total_duplicates === 0) return { clean: true, text: `No duplicates found in ${r.field_label}` };
  const n = r.total_duplicates;
  return {
    clean: false,
    text: `${n} duplicate ${plural(n, "value")} found in ${r.field_label} affecting ${grouped(r.total_affected_records, locale)} records`,
  };
}

export function valueHeading(r: DuplicateScanResult): string {
  return `${r.field_label} value`;
}

/** Five or more records sharing a value is drawn as serious, fewer as a warning. */
export function countTone(count: number): "danger" | "warning" {
  return count >= 5 ? "danger" : "warning";
}

export function recordCells(r: DupRecord, fieldCount: number) {
  return {
    complete: `${r.populated_count}/${fieldCount}`,
    created: r.created_date ?? "-",
    modified: r.last_modified ?? "-",
    activity: r.last_activity ?? "none",
  };
}
