import { describe, expect, it } from "vitest";
import type { DuplicateScanResult } from "../../bridge/admin-hygiene";
import type { FieldDescribe } from "../../bridge/data";
import {
  checkFields,
  countTone,
  defaultCheckField,
  duplicateSummary,
  recordCells,
  valueHeading,
} from "./duplicates-model";
import { describeField as describeAField } from "../../bridge/field-describe-fixture";

const EN = "en-US";

const describeField = (name: string, label: string, field_type: string) =>
  describeAField(name, field_type, { label });

const LEAD = [
  describeField("Id", "Lead ID", "id"),
  describeField("Name", "Full Name", "string"),
  describeField("Email", "Email", "email"),
  describeField("Phone", "Phone", "phone"),
  describeField("Website", "Website", "url"),
  describeField("Description", "Description", "textarea"),
  describeField("Status", "Status", "picklist"),
  describeField("Company", "company", "string"),
  describeField("OwnerId", "Owner ID", "reference"),
  describeField("IsConverted", "Converted", "boolean"),
  describeField("AnnualRevenue", "Annual Revenue", "currency"),
  describeField("Address", "Address", "address"),
];

function scan(groups: [string, number][], label = "Full Name"): DuplicateScanResult {
  return {
    object_name: "Lead",
    field_name: "Name",
    field_label: label,
    total_duplicates: groups.length,
    total_affected_records: groups.reduce((sum, [, n]) => sum + n, 0),
    groups: groups.map(([value, count]) => ({ value, count })),
  };
}

describe("the fields a duplicate scan checks", () => {
  it("offers the text-like fields by label in the locale's order", () => {
    expect(checkFields(LEAD, "Name", EN).map((f) => `${f.label}=${f.name}`)).toEqual([
      "company=Company",
      "Description=Description",
      "Email=Email",
      "Full Name=Name",
      "Phone=Phone",
      "Status=Status",
      "Website=Website",
    ]);
  });

  it("always offers the chosen field: Name alone without a describe, first when not text-like", () => {
    expect(checkFields([], "Name", EN)).toEqual([{ name: "Name", label: "Name" }]);
    const task = [describeField("Subject", "Subject", "string"), describeField("Name", "Who", "reference")];
    expect(checkFields(task, "Name", EN)).toEqual([
      { name: "Name", label: "Who" },
      { name: "Subject", label: "Subject" },
    ]);
    expect(checkFields(LEAD, "", EN)).toHaveLength(7);
  });

  it("leaves out the fields SOQL cannot group, such as long text areas", () => {
    const notes = { ...describeField("Notes__c", "Notes", "textarea"), groupable: false };
    const summary = { ...describeField("Summary__c", "Summary", "textarea"), groupable: true };
    const unknown = { ...describeField("Code__c", "Code", "string"), groupable: null };
    expect(checkFields([notes, summary, unknown], "", EN).map((f) => f.name)).toEqual([
      "Code__c",
      "Summary__c",
    ]);
  });
});

describe("a duplicate scan's result", () => {
  it("says how many values repeat and how many records they touch, or that none does", () => {
    // clang-format off
    const cases: [DuplicateScanResult, boolean, string][] = [
      [scan([]), true, "No duplicates found in Full Name"],
      [scan([["Hannah Moss", 2]]), false, "1 duplicate value found in Full Name affecting 2 records"],
      [
        scan(
          [
            ["Acme", 1_200],
            ["Globex", 34],
          ],
          "Account Name",
        ),
        false,
        "2 duplicate values found in Account Name affecting 1,234 records",
      ],
    ];
    // clang-format on
    for (const [r, clean, text] of cases) expect(duplicateSummary(r, EN)).toEqual({ clean, text });
    expect(valueHeading(scan([], "Email"))).toBe("Email value");
  });

  it("draws five records or more sharing a value as serious, fewer as a warning", () => {
    expect([2, 4, 5, 200].map(countTone)).toEqual(["warning", "warning", "danger", "danger"]);
  });

  it("writes a record's completeness and its missing dates as '-' or 'none'", () => {
    const base = { id: "00Q1", name: "Hannah Moss", populated_count: 9 };
    expect(
      recordCells(
        { ...base, created_date: "2024-01-02", last_modified: "2025-03-04", last_activity: "2025-03-01" },
        14,
      ),
    ).toEqual({ complete: "9/14", created: "2024-01-02", modified: "2025-03-04", activity: "2025-03-01" });
    expect(
      recordCells({ ...base, created_date: null, last_modified: null, last_activity: null }, 14),
    ).toEqual({
      complete: "9/14",
      created: "-",
      modified: "-",
      activity: "none",
    });
  });
});

describe("the default check field", () => {
  const named = (name: string) => ({ ...describeField(name, name, "string"), name_field: true });
  it.each([
    ["no describe yet", [], "Name"],
    ["an object with a Name", [describeField("Name", "Account Name", "string")], "Name"],
    [
      "a Case, named by its number",
      [named("CaseNumber"), describeField("Subject", "Subject", "string")],
      "CaseNumber",
    ],
    ["a Task whose describe names no field", [describeField("Subject", "Subject", "string")], "Subject"],
    ["an object with neither", [describeField("Status", "Status", "picklist")], ""],
  ])("for %s", (_what, fields, expected) => {
    expect(defaultCheckField(fields as FieldDescribe[])).toBe(expected);
  });
});
