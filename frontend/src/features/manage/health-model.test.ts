import { describe, expect, it } from "vitest";
import type { CheckFinding, InactiveOwnerGroup } from "../../bridge/admin";
import type { OrgHealthResults } from "../../bridge/admin-health";
import { allClear, HEALTH_TEXTS, healthFigures, healthHeadline, healthSkipped } from "./health-model";

const EN = "en-US";

function group(owner_id: string, record_count: number): InactiveOwnerGroup {
  return { object_name: "Account", owner_id, owner_name: owner_id, record_count, total_amount: null };
}

function finding(record_count: number): CheckFinding {
  return { object_name: "Contact", kind: "k", label: "l", record_count, samples: [] };
}

/** All four clean; `over` replaces members of single results. */
function results(over: Partial<{ [K in keyof OrgHealthResults]: Partial<OrgHealthResults[K]> }> = {}) {
  const clean: OrgHealthResults = {
    inactive: { inactive_user_count: 0, total_records: 0, groups: [], skipped_objects: [] },
    stale: { inactive_days: 90, total_flags: 0, categories: [], owners: [], skipped_objects: [] },
    quality: { total_issues: 0, issues: [], skipped_objects: [] },
    gaps: { total_gaps: 0, gaps: [], skipped_objects: [] },
  };
  return {
    inactive: { ...clean.inactive, ...over.inactive },
    stale: { ...clean.stale, ...over.stale },
    quality: { ...clean.quality, ...over.quality },
    gaps: { ...clean.gaps, ...over.gaps },
  } as OrgHealthResults;
}

const busy = results({
  // The same owner in two groups counts once.
  inactive: { total_records: 12_345, groups: [group("005A", 12_000), group("005A", 300), group("005B", 45)] },
  stale: {
    total_flags: 7,
    categories: [
      { object_name: "Opportunity", kind: "overdue", record_count: 7, total_amount: null, samples: [] },
    ],
  },
  quality: { total_issues: 1_000_000, issues: [finding(600_000), finding(400_000)] },
  gaps: { total_gaps: 3, gaps: [finding(1), finding(1), finding(1)] },
});

describe("the Org Health figures", () => {
  it("writes each card's caption, grouped figure and count of what it spans", () => {
    expect(healthFigures(busy, EN)).toEqual([
      {
        caption: "Records owned by inactive users",
        figure: "12,345",
        detail: "across 2 deactivated owners",
      },
      { caption: "Stale record flags", figure: "7", detail: "across 1 signal" },
      { caption: "Data-quality issues", figure: "1,000,000", detail: "across 2 checks" },
      { caption: "Referential gaps", figure: "3", detail: "across 3 gaps" },
    ]);
    expect(healthFigures(results(), EN).map((f) => [f.figure, f.detail])).toEqual([
      ["0", "across 0 deactivated owners"],
      ["0", "across 0 signals"],
      ["0", "across 0 checks"],
      ["0", "across 0 gaps"],
    ]);
  });

  it("warns when any of the four skipped an object", () => {
    expect(healthSkipped(results())).toBeNull();
    for (const key of ["inactive", "stale", "quality", "gaps"] as const) {
      expect(healthSkipped(results({ [key]: { skipped_objects: ["Lead"] } })), key).toBe(
        HEALTH_TEXTS.skipped,
      );
    }
  });
});

describe("the line above the figures", () => {
  it("is the first that applies: summary, writing, healthy, no model, nothing", () => {
    // clang-format off
    const cases: [string, OrgHealthResults, string | null, boolean, boolean, string][] = [
      ["a summary wins over all", results(), "All good.", true, false, "summary"],
      ["writing wins over healthy", results(), null, true, true, "writing"],
      ["clean totals read healthy", results(), null, false, false, "healthy"],
      ["healthy also with a model", results(), null, false, true, "healthy"],
      ["findings without a model", busy, null, false, false, "no-model"],
      ["findings with a model", busy, null, false, true, "none"],
    ];
    // clang-format on
    for (const [name, r, summary, summarising, modelReady, kind] of cases) {
      expect(healthHeadline(r, { summary, summarising, modelReady }).kind, name).toBe(kind);
    }
    expect(healthHeadline(busy, { summary: "x", summarising: false, modelReady: true })).toEqual({
      kind: "summary",
      text: "x",
    });
  });

  it("judges health by the four totals alone", () => {
    expect(allClear(results())).toBe(true);
    // Skipped objects and users without records leave the org healthy; any total above 0 does not.
    expect(allClear(results({ inactive: { inactive_user_count: 4, skipped_objects: ["Lead"] } }))).toBe(true);
    for (const over of [
      { inactive: { total_records: 1 } },
      { stale: { total_flags: 1 } },
      { quality: { total_issues: 1 } },
      { gaps: { total_gaps: 1 } },
    ]) {
      expect(allClear(results(over)), JSON.stringify(over)).toBe(false);
    }
  });
});
