// The Org Health tab's rules and texts: the four audits' figures side by side, the one line above them
// that applies, and the warning for objects that could not be checked.
import type { OrgHealthResults } from "../../bridge/admin-health";
import { counted } from "../../ui/plural";
import { grouped } from "./format";
import { distinctOwners } from "./inactive-model";

export const HEALTH_TEXTS = {
  run: "Run health check",
  rerun: "Re-run health check",
  caption:
    "Composes the inactive-owner, stale-record, data-quality and referential-gap audits into one summary.",
  before: "Get a one-look read on your org's data hygiene.",
  running: "Checking your org…",
  summarising: "Writing your health summary…",
  failed: "Health check failed: ",
  healthy:
    "Your data looks healthy: nothing owned by deactivated users, nothing overdue or stale, contact details look clean, and records are linked up as expected.",
  noModel: "A written summary needs an active local AI model. The figures below are always available.",
  skipped: "Some objects couldn't be checked in this org.",
};

export interface HealthFigure {
  caption: string;
  figure: string;
  detail: string;
}

/** The four figure cards, in their order. */
export function healthFigures(r: OrgHealthResults, locale?: string): HealthFigure[] {
  return [
    {
      caption: "Records owned by inactive users",
      figure: grouped(r.inactive.total_records, locale),
      detail: `across ${counted(distinctOwners(r.inactive), "deactivated owner")}`,
    },
    {
      caption: "Stale record flags",
      figure: grouped(r.stale.total_flags, locale),
      detail: `across ${counted(r.stale.categories.length, "signal")}`,
    },
    {
      caption: "Data-quality issues",
      figure: grouped(r.quality.total_issues, locale),
      detail: `across ${counted(r.quality.issues.length, "check")}`,
    },
    {
      caption: "Referential gaps",
      figure: grouped(r.gaps.total_gaps, locale),
      detail: `across ${counted(r.gaps.gaps.length, "gap")}`,
    },
  ];
}

/** Every total is 0. */
export function allClear(r: OrgHealthResults): boolean {
  return (
    r.inactive.total_records === 0 &&
    r.stale.total_flags === 0 &&
    r.quality.total_issues === 0 &&
    r.gaps.total_gaps === 0
  );
}

export type HealthHeadline =
  | { kind: "summary"; text: string }
  | { kind: "writing" }
  | { kind: "healthy" }
  | { kind: "no-model" }
  | { kind: "none" };

/** The line above the figures: the first of summary, writing, healthy and no model that applies. */
export function healthHeadline(
  r: OrgHealthResults,
  state: { summary: string | null; summarising: boolean; modelReady: boolean },
): HealthHeadline {
  if (state.summary !== null) return { kind: "summary", text: state.summary };
  if (state.summarising) return { kind: "writing" };
  if (allClear(r)) return { kind: "healthy" };
  if (!state.modelReady) return { kind: "no-model" };
  return { kind: "none" };
}

export function healthSkipped(r: OrgHealthResults): string | null {
  const some = [r.inactive, r.stale, r.quality, r.gaps].some((x) => x.skipped_objects.length > 0);
  return some ? HEALTH_TEXTS.skipped : null;
}
