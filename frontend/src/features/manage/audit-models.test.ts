import { describe, expect, it } from "vitest";
import type {
  InactiveOwnersResult,
  PicklistFieldHygiene,
  PicklistHygieneResult,
  StaleCategory,
  StaleRecordsResult,
} from "../../bridge/admin";
import {
  checkSkipped,
  checkSummary,
  GAPS_TEXTS,
  gapsOutcome,
  QUALITY_TEXTS,
  qualityOutcome,
} from "./checks-model";
import { compact, compactOrDash, examples } from "./format";
import { inactiveSkipped, inactiveSummary } from "./inactive-model";
import { fieldCaption, invalidHeading, picklistSummary, unusedHeading } from "./picklist-model";
import { signalText, staleSkipped, staleSummary, worstExample } from "./stale-model";
import { openingTab, TAB_GROUPS } from "./tabs";

const EN = "en-US";

function category(kind: string, count: number, samples: StaleCategory["samples"] = []): StaleCategory {
  return { object_name: "Opportunity", kind, record_count: count, total_amount: null, samples };
}

function stale(total: number, categories: StaleCategory[], skipped: string[] = []): StaleRecordsResult {
  return { inactive_days: 60, total_flags: total, categories, owners: [], skipped_objects: skipped };
}

describe("the tab list", () => {
  it("keeps the groups' order and opens on Org Health when it is there, else the first tab", () => {
    expect(TAB_GROUPS.map((g) => [g.label, g.tabs.map((t) => `${t.id}:${t.label}`)])).toEqual([
      ["Overview", ["health:Org Health", "team:Team"]],
      [
        "Data hygiene",
        [
          "fields:Unused Fields",
          "duplicates:Duplicates",
          "picklists:Picklists",
          "quality:Data Quality",
          "gaps:Referential Gaps",
        ],
      ],
      ["People & pipeline", ["ownership:Ownership", "inactive:Inactive Owners", "stale:Stale Records"]],
      ["Enrichment", ["enrich:Enrich"]],
      ["Assistant", ["ask:Ask"]],
    ]);
    expect(openingTab()).toBe("health");
    expect(openingTab(["team", "picklists"])).toBe("team");
    expect(openingTab(["team", "health"])).toBe("health");
  });
});

describe("figures", () => {
  it("writes money compactly with one fraction digit at most, and '-' for none", () => {
    // clang-format off
    const cases: [number | null, string][] = [
      [null, "-"],
      [0, "0"],
      [950, "950"],
      [98_765.4, "98.8K"],
      [1_250_000, "1.3M"],
      [Number.NaN, "-"],
    ];
    // clang-format on
    for (const [v, text] of cases) expect(compactOrDash(v, EN), String(v)).toBe(text);
    expect(compact(2_000_000, EN)).toBe("2M");
    expect(examples([])).toBe("-");
    expect(examples(["Ann", "Bo"])).toBe("Ann, Bo");
  });
});

describe("the Stale Records tab", () => {
  it("says flags and signals in the singular only for 1, with digit grouping", () => {
    // clang-format off
    const cases: [StaleRecordsResult, string, boolean][] = [
      [
        stale(0, []),
        "Nothing looks stale: no overdue opportunities, and nothing untouched in 60 days.",
        true,
      ],
      [stale(1, [category("overdue", 1)]), "1 stale flag across 1 signal.", false],
      [
        stale(12_345, [category("overdue", 5), category("no_activity", 12_340)]),
        "12,345 stale flags across 2 signals.",
        false,
      ],
    ];
    // clang-format on
    for (const [r, text, clean] of cases) expect(staleSummary(r, EN)).toEqual({ clean, text });
  });

  it("names the skipped objects, the signal and the worst example", () => {
    expect(staleSkipped(stale(0, []))).toBeNull();
    expect(staleSkipped(stale(0, [], ["Lead", "Case"]))).toBe(
      "Couldn't check: Lead, Case (not accessible, or no activity tracking).",
    );
    expect(signalText(category("overdue", 1), 90)).toBe("Past close date");
    expect(signalText(category("no_activity", 1), 90)).toBe("Quiet 90+ days");
    expect(worstExample(category("overdue", 1), EN)).toBe("-");
    const old = category("overdue", 2, [
      { name: "Globex renewal", days_stale: 1_204, amount: 5 },
      { name: "Later", days_stale: 3, amount: null },
    ]);
    expect(worstExample(old, EN)).toBe("Globex renewal (1,204d)");
  });
});

function inactive(users: number, groups: InactiveOwnersResult["groups"]): InactiveOwnersResult {
  const total = groups.reduce((a, g) => a + g.record_count, 0);
  return { inactive_user_count: users, total_records: total, groups, skipped_objects: [] };
}

const group = (object_name: string, owner_id: string, record_count: number, total_amount: number | null) => ({
  object_name,
  owner_id,
  owner_name: owner_id,
  record_count,
  total_amount,
});

describe("the Inactive Owners tab", () => {
  it("counts each owner once and adds the opportunity value only when some is above 0", () => {
    // clang-format off
    const cases: [InactiveOwnersResult, string, boolean][] = [
      [inactive(0, []), "No deactivated users in this org.", true],
      [inactive(3, []), "No records are owned by deactivated users - nothing to reassign.", true],
      [inactive(1, [group("Account", "u1", 2, null)]), "2 records owned by 1 of 1 deactivated user.", false],
      [
        inactive(4, [
          group("Account", "u1", 1_500, null),
          group("Opportunity", "u1", 3, 0),
          group("Contact", "u2", 1, null),
        ]),
        "1,504 records owned by 2 of 4 deactivated users.",
        false,
      ],
      [
        inactive(2, [group("Opportunity", "u1", 3, 250_000), group("Account", "u2", 1, null)]),
        "4 records owned by 2 of 2 deactivated users · 250K in opportunity value.",
        false,
      ],
    ];
    // clang-format on
    for (const [r, text, clean] of cases) expect(inactiveSummary(r, EN)).toEqual({ clean, text });
    expect(inactiveSkipped({ ...inactive(1, []), skipped_objects: ["Contact"] })).toBe(
      "Couldn't check: Contact (not accessible in this org).",
    );
  });
});

const finding = (record_count: number, samples: string[] = []) => ({
  object_name: "Contact",
  kind: "missing_email",
  label: "Contacts with no email",
  record_count,
  samples,
});

describe("the Data Quality and Referential Gaps tabs", () => {
  it("writes each tab's summary line and warning", () => {
    const none = qualityOutcome({ total_issues: 0, issues: [], skipped_objects: [] });
    expect(checkSummary(none, QUALITY_TEXTS)).toEqual({
      clean: true,
      text: "No data-quality issues: emails and contact details look clean.",
    });
    const one = qualityOutcome({ total_issues: 1, issues: [finding(1)], skipped_objects: ["Lead"] });
    expect(checkSummary(one, QUALITY_TEXTS).text).toBe("1 record across 1 issue.");
    expect(checkSkipped(one, QUALITY_TEXTS)).toBe("Couldn't check: Lead (not accessible in this org).");
    const gaps = gapsOutcome({
      total_gaps: 2_001,
      gaps: [finding(2_000), finding(1)],
      skipped_objects: ["Account", "Opportunity"],
    });
    expect(checkSummary(gaps, GAPS_TEXTS, EN).text).toBe("2,001 records across 2 gaps.");
    expect(checkSkipped(gaps, GAPS_TEXTS)).toBe(
      "Some checks couldn't run: Account, Opportunity (not accessible or not enabled).",
    );
    const noGaps = gapsOutcome({ total_gaps: 0, gaps: [], skipped_objects: [] });
    expect(checkSummary(noGaps, GAPS_TEXTS).text).toBe(
      "No referential gaps: records are linked up as expected.",
    );
    expect(checkSkipped(noGaps, GAPS_TEXTS)).toBeNull();
  });
});

function field(invalid: number, unused: number, restricted = false): PicklistFieldHygiene {
  return {
    field_name: "Industry",
    field_label: "Industry",
    restricted,
    invalid_values: Array.from({ length: invalid }, (_, i) => ({ value: `v${i}`, count: i })),
    unused_values: Array.from({ length: unused }, (_, i) => `u${i}`),
  };
}

const picklists = (checked: number, fields: PicklistFieldHygiene[]): PicklistHygieneResult => ({
  object_name: "Account",
  fields_checked: checked,
  fields,
});

describe("the Picklists tab", () => {
  it("writes the clean line and the findings line with its invalid count", () => {
    // clang-format off
    const cases: [PicklistHygieneResult, string, boolean][] = [
      [picklists(0, []), "The 0 picklist fields on Account look clean.", true],
      [picklists(1, []), "The 1 picklist field on Account look clean.", true],
      [picklists(4, [field(0, 2)]), "1 picklist field with findings, of 4 checked.", false],
      [
        picklists(5, [field(2, 0), field(0, 1), field(1, 1)]),
        "3 picklist fields with findings (2 with invalid values), of 5 checked.",
        false,
      ],
    ];
    // clang-format on
    for (const [r, text, clean] of cases) expect(picklistSummary(r)).toEqual({ clean, text });
  });

  it("heads a field's findings with their numbers and marks a restricted field", () => {
    expect(invalidHeading(field(7, 0))).toBe("Invalid values in the data (7)");
    expect(unusedHeading(field(0, 3))).toBe("Unused active options (3)");
    expect(fieldCaption(field(1, 0))).toBe("Industry");
    expect(fieldCaption(field(1, 0, true))).toBe("Industry · restricted");
  });
});
