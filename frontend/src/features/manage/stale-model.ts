// The Stale Records tab's rules and texts: the windows offered, the summary and warning lines, and the
// cells of its two tables.
import type { StaleCategory, StaleRecordsResult } from "../../bridge/admin";
import { plural } from "../../ui/plural";
import { grouped } from "./format";

export const WINDOWS = [30, 60, 90, 180] as const;
export const DEFAULT_WINDOW = 90;

export const STALE_TEXTS = {
  run: "Find stale records",
  before: "Find overdue open deals and records nobody has touched in a while.",
  running: "Checking for cold records…",
  failed: "Stale-records audit failed: ",
};

export function windowLabel(days: number): string {
  return `${days} days`;
}

/** The summary line, and whether it is the clean one (shown with a success mark). */
export function staleSummary(r: StaleRecordsResult, locale?: string): { clean: boolean; text: string } {
  if (r.total_flags === 0) {
    return {
      clean: true,
      text: `Nothing looks stale: no overdue opportunities, and nothing untouched in ${r.inactive_days} days.`,
    };
  }
  const n = r.categories.length;
  return {
    clean: false,
    text: `${grouped(r.total_flags, locale)} stale ${plural(r.total_flags, "flag")} across ${n} ${plural(n, "signal")}.`,
  };
}

export function staleSkipped(r: StaleRecordsResult): string | null {
  if (r.skipped_objects.length === 0) return null;
  return `Couldn't check: ${r.skipped_objects.join(", ")} (not accessible, or no activity tracking).`;
}

export function signalText(c: StaleCategory, inactiveDays: number): string {
  return c.kind === "overdue" ? "Past close date" : `Quiet ${inactiveDays}+ days`;
}

/** The first sample's name with its age in days, or "-". */
export function worstExample(c: StaleCategory, locale?: string): string {
  const first = c.samples[0];
  return first ? `${first.name} (${grouped(first.days_stale, locale)}d)` : "-";
}
