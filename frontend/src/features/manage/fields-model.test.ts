import { describe, expect, it } from "vitest";
import type { FieldPopulation, FieldPopulationResult } from "../../bridge/admin-hygiene";
import {
  barWidth,
  chipCount,
  FIELD_CHIPS,
  type FieldChip,
  fieldsSummary,
  populatedText,
  rateText,
  rateTone,
  recommendation,
  shownFields,
} from "./fields-model";

const EN = "en-US";

function field(
  name: string,
  pct: number,
  populated: number,
  distinct: number,
  more: Partial<FieldPopulation> = {},
): FieldPopulation {
  return {
    name,
    label: name.replace(/__c$/, "").replace(/_/g, " "),
    field_type: "string",
    updateable: true,
    populated_count: populated,
    sample_size: 400,
    population_pct: pct,
    distinct_count: distinct,
    dominant_pct: populated === 0 ? 0 : 100,
    ...more,
  };
}

// Least populated first, as the audit answers.
const FIELDS = [
  field("Fax", 0, 0, 0),
  field("Legacy_Code__c", 0.3, 1, 1),
  field("Region__c", 4.9, 20, 3),
  field("Tier__c", 5, 20, 1),
  field("Site", 49.9, 200, 40),
  field("Industry", 50, 200, 12, { label: "Sector" }),
  field("IsActive__c", 100, 400, 1, { field_type: "boolean" }),
];
const names = (fs: FieldPopulation[]) => fs.map((f) => f.name);

describe("the Unused Fields filters", () => {
  it("lists and counts each chip's fields, the '< 5%' count leaving out the empty ones it lists", () => {
    // clang-format off
    const cases: [FieldChip, string[], number][] = [
      ["all", names(FIELDS), 7],
      ["empty", ["Fax"], 1],
      ["low", ["Fax", "Legacy_Code__c", "Region__c"], 2],
      ["high", ["Industry", "IsActive__c"], 2],
      ["single", ["Legacy_Code__c", "Tier__c", "IsActive__c"], 3],
    ];
    // clang-format on
    for (const [chip, listed, count] of cases) {
      expect(names(shownFields(FIELDS, chip, "")), chip).toEqual(listed);
      expect(chipCount(FIELDS, chip), chip).toBe(count);
    }
    expect(FIELD_CHIPS.map((c) => c.label)).toEqual(["All", "Empty", "< 5%", "≥ 50%", "1 value"]);
  });

  it("lists every field of an object without records as empty", () => {
    const none = [field("Name", 0, 0, 0), field("Phone", 0, 0, 0)];
    expect(names(shownFields(none, "empty", ""))).toEqual(["Name", "Phone"]);
    expect(chipCount(none, "low")).toBe(0);
    expect(chipCount(none, "single")).toBe(0);
  });

  it("keeps the fields whose API name or label holds the text, ignoring case, within the chip", () => {
    expect(names(shownFields(FIELDS, "all", "SECTOR"))).toEqual(["Industry"]);
    expect(names(shownFields(FIELDS, "all", "code"))).toEqual(["Legacy_Code__c"]);
    expect(names(shownFields(FIELDS, "all", "__c"))).toEqual([
      "Legacy_Code__c",
      "Region__c",
      "Tier__c",
      "IsActive__c",
    ]);
    expect(names(shownFields(FIELDS, "low", "__c"))).toEqual(["Legacy_Code__c", "Region__c"]);
    expect(shownFields(FIELDS, "all", "nothing like it")).toEqual([]);
  });
});

describe("an Unused Fields row", () => {
  it("shows the rate as rounded by the audit, with its tone and a bar never narrower than 0.5", () => {
    // clang-format off
    const cases: [number, string, string, number][] = [
      [0, "0%", "empty", 0.5],
      [0.1, "0.1%", "low", 0.5],
      [0.3, "0.3%", "low", 0.5],
      [4.9, "4.9%", "low", 4.9],
      [5, "5%", "some", 5],
      [12.5, "12.5%", "some", 12.5],
      [33.3, "33.3%", "some", 33.3],
      [50, "50%", "well", 50],
      [100, "100%", "well", 100],
    ];
    // clang-format on
    for (const [pct, text, tone, width] of cases) {
      expect(rateText(pct, EN), String(pct)).toBe(text);
      expect(rateTone(pct), String(pct)).toBe(tone);
      expect(barWidth(pct), String(pct)).toBe(width);
    }
    expect(populatedText(field("X", 50, 1_000, 3, { sample_size: 2_000 }), EN)).toBe("1,000 / 2,000");
  });

  it("recommends only on editable fields, in order, and calls a half-filled field well-used", () => {
    const EMPTY = "Completely empty - strong candidate for removal";
    const ALMOST = "Almost unused - review whether this field is still needed";
    const LOW = "Very low usage - consider merging or deprecating";
    const SAME = "Always the same value, no variance (likely dead weight)";
    // clang-format off
    const cases: [string, FieldPopulation, string | null, boolean | null][] = [
      ["empty", field("A", 0, 0, 0), EMPTY, true],
      ["1 in 400", field("A", 0.3, 1, 1), ALMOST, true],
      ["just under 5", field("A", 4.9, 20, 1), LOW, true],
      ["one value at 20", field("A", 20, 80, 1), SAME, true],
      ["one value, well filled", field("A", 80, 320, 1), SAME, true],
      ["varied at 20", field("A", 20, 80, 9), null, null],
      ["varied at 50", field("A", 50, 200, 9), "Well-used", false],
      ["read-only and empty", field("A", 0, 0, 0, { updateable: false }), null, null],
      ["read-only, one value, full", field("A", 100, 400, 1, { updateable: false }), "Well-used", false],
    ];
    // clang-format on
    for (const [what, f, text, warn] of cases) {
      const advice = recommendation(f);
      expect(advice?.text ?? null, what).toBe(text);
      expect(advice?.warn ?? null, what).toBe(warn);
    }
  });
});

describe("the Unused Fields summary", () => {
  it("counts the fields and writes the sample and total with digit grouping", () => {
    const r = (n: number, sample: number, total: number): FieldPopulationResult => ({
      object_name: "Account",
      sample_size: sample,
      total_records: total,
      fields: FIELDS.slice(0, n),
    });
    expect(fieldsSummary(r(7, 2_000, 48_213), EN)).toBe("7 fields · sampled 2,000 of 48,213 records");
    expect(fieldsSummary(r(1, 3, 3), EN)).toBe("1 field · sampled 3 of 3 records");
    expect(fieldsSummary(r(0, 0, 0), EN)).toBe("0 fields · sampled 0 of 0 records");
  });
});
