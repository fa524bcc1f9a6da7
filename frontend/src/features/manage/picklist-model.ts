// The Picklists tab's rules and texts: its summary line, the headings of a field's findings and the
// small notes beside them.
import type { PicklistFieldHygiene, PicklistHygieneResult } from "../../bridge/admin";
import { plural } from "../../ui/plural";
import { grouped } from "./format";

export const PICKLIST_TEXTS = {
  run: "Check picklists",
  before: "Pick an object to check its picklists for invalid or unused values.",
  running: "Checking picklists…",
  failed: "Picklist audit failed: ",
};

/** The summary line, and whether it is the clean one (shown with a success mark). */
export function picklistSummary(r: PicklistHygieneResult): { clean: boolean; text: string } {
  if (r.fields.length === 0) {
    const n = r.fields_checked;
    return { clean: true, text: `The ${n} picklist ${plural(n, "field")} on ${r.object_name} look clean.` };
  }
  const n = r.fields.length;
  const m = r.fields.filter((f) => f.invalid_values.length > 0).length;
  const invalid = m > 0 ? ` (${m} with invalid values)` : "";
  return {
    clean: false,
    text: `${n} picklist ${plural(n, "field")} with findings${invalid}, of ${r.fields_checked} checked.`,
  };
}

export function fieldCaption(f: PicklistFieldHygiene): string {
  return f.restricted ? `${f.field_name} · restricted` : f.field_name;
}

export function invalidHeading(f: PicklistFieldHygiene): string {
  return `Invalid values in the data (${f.invalid_values.length})`;
}

export function unusedHeading(f: PicklistFieldHygiene): string {
  return `Unused active options (${f.unused_values.length})`;
}

export function countNote(count: number, locale?: string): string {
  return `· ${grouped(count, locale)}`;
}
