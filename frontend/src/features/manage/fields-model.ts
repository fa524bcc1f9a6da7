// The Unused Fields tab's rules and texts: the summary line, the filter chips with their counts, the text
// filter, each row's figures and colours, and the recommendation beside a field.
import type { FieldPopulation, FieldPopulationResult } from "../../bridge/admin-hygiene";
import { plural } from "../../ui/plural";
import { grouped } from "./format";

export const FIELDS_TEXTS = {
  run: "Analyse fields",
  before: "Pick an object and click Analyse to see field population rates",
  running: "Querying up to 2,000 records…",
  failed: "Analysis failed: ",
  search: "Filter fields…",
};

export function fieldsSummary(r: FieldPopulationResult, locale?: string): string {
  const n = r.fields.length;
  return `${n} ${plural(n, "field")} · sampled ${grouped(r.sample_size, locale)} of ${grouped(r.total_records, locale)} records`;
}

export type FieldChip = "all" | "empty" | "low" | "high" | "single";

export const FIELD_CHIPS: readonly { id: FieldChip; label: string }[] = [
  { id: "all", label: "All" },
  { id: "empty", label: "Empty" },
  { id: "low", label: "< 5%" },
  { id: "high", label: "≥ 50%" },
  { id: "single", label: "1 value" },
];

/** Whether the chip lists the field. */
function listedBy(chip: FieldChip, f: FieldPopulation): boolean {
  switch (chip) {
    case "all":
      return true;
    case "empty":
      return f.population_pct === 0;
    case "low":
      return f.population_pct < 5;
    case "high":
      return f.population_pct >= 50;
    case "single":
      return f.populated_count > 0 && f.distinct_count <= 1;
  }
}

/** The count beside a chip: what it lists, except that "< 5%" leaves out the empty fields it also lists. */
export function chipCount(fields: readonly FieldPopulation[], chip: FieldChip): number {
  if (chip === "low") return fields.filter((f) => f.population_pct > 0 && f.population_pct < 5).length;
  return fields.filter((f) => listedBy(chip, f)).length;
}

/** The fields the chip and the typed text keep (API name or label, ignoring case), in the result's order. */
export function shownFields(
  fields: readonly FieldPopulation[],
  chip: FieldChip,
  text: string,
): FieldPopulation[] {
  const needle = text.trim().toLowerCase();
  return fields.filter(
    (f) =>
      listedBy(chip, f) &&
      (needle === "" || f.name.toLowerCase().includes(needle) || f.label.toLowerCase().includes(needle)),
  );
}

export function populatedText(f: FieldPopulation, locale?: string): string {
  return `${grouped(f.populated_count, locale)} / ${grouped(f.sample_size, locale)}`;
}

/** The rate as the back end rounded it (one decimal at most), then "%". */
export function rateText(pct: number, locale?: string): string {
  return `${pct.toLocaleString(locale, { maximumFractionDigits: 1 })}%`;
}

/** Empty at 0, low below 5, some below 50, well used from 50: the colours of the row, bar and rate. */
export type RateTone = "empty" | "low" | "some" | "well";

export function rateTone(pct: number): RateTone {
  if (pct === 0) return "empty";
  if (pct < 5) return "low";
  return pct < 50 ? "some" : "well";
}

/** The bar's width in per cent: the rate, but never under half a per cent so an empty field still shows. */
export function barWidth(pct: number): number {
  return Math.min(100, Math.max(0.5, pct));
}

export type Recommendation = { warn: true; text: string } | { warn: false; text: "Well-used" };

/**
 * Only fields that can be edited are advised on: empty, almost unused, very low usage, then one single
 * value. Otherwise a field filled in half the records or more is "Well-used"; the rest get nothing.
 */
export function recommendation(f: FieldPopulation): Recommendation | null {
  if (f.updateable) {
    const pct = f.population_pct;
    if (pct === 0) return { warn: true, text: "Completely empty - strong candidate for removal" };
    if (pct < 1) return { warn: true, text: "Almost unused - review whether this field is still needed" };
    if (pct < 5) return { warn: true, text: "Very low usage - consider merging or deprecating" };
    if (f.populated_count > 0 && f.distinct_count <= 1) {
      return { warn: true, text: "Always the same value, no variance (likely dead weight)" };
    }
  }
  return f.population_pct >= 50 ? { warn: false, text: "Well-used" } : null;
}
