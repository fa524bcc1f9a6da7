import { describe, expect, it } from "vitest";
import type { ExportHistoryEntry } from "../../bridge/data";
import {
  filterTimeline,
  kindCounts,
  mergeTimeline,
  sourceName,
  writtenText,
  type SyncHistoryEntry,
} from "./history-model";
import {
  actionColumnsFor,
  fileName,
  initialTab,
  objectPickerGroups,
  relativeTime,
  tabFromSearch,
} from "./model";
import { candidates, defaultFields, pluralName, relatedList } from "./related-model";

const exp = (id: string, at: number, conn: string | null = "a"): ExportHistoryEntry => ({
  id,
  query_id: null,
  connection_id: conn,
  file_path: `/x/${id}.csv`,
  format: "csv",
  record_count: 1,
  exported_at: at,
});
const run = (id: string, at: number, conn: string | null = "a"): SyncHistoryEntry => ({
  id,
  connection_id: conn,
  object_name: "Account",
  source_file_path: null,
  status: "success",
  records_inserted: 0,
  records_modified: 0,
  error_summary: null,
  started_at: at,
});

describe("the history timeline", () => {
  it("puts the newest first and keeps exports ahead of updates at the same second", () => {
    const t = mergeTimeline(
      [exp("e1", 100), exp("e2", 300), exp("e3", 200)],
      [run("u1", 200), run("u2", 400), run("u3", 200)],
    );
    expect(t.map((x) => x.entry.id)).toEqual(["u2", "e2", "e3", "u1", "u3", "e1"]);
  });

  it("filters by kind and org without changing the counts of the whole timeline", () => {
    const t = mergeTimeline(
      [exp("e1", 1, "a"), exp("e2", 2, "b"), exp("e3", 3, null)],
      [run("u1", 1, "b"), run("u2", 2, null)],
    );
    expect(filterTimeline(t, "all", "b").map((x) => x.entry.id)).toEqual(["e2", "u1"]);
    expect(filterTimeline(t, "updates", "all").map((x) => x.entry.id)).toEqual(["u2", "u1"]);
    expect(filterTimeline(t, "exports", "a").map((x) => x.entry.id)).toEqual(["e1"]);
    expect(kindCounts(t)).toEqual({ all: 5, exports: 3, updates: 2 });
  });

  it.each([
    [0, 0, ""],
    [2, 0, "2 inserted"],
    [0, 3, "3 modified"],
    [2, 3, "2 inserted, 3 modified"],
  ])("words %i inserted and %i modified", (i, m, text) => {
    expect(writtenText(i, m)).toBe(text);
  });

  it("names sources by their last component", () => {
    expect(sourceName("C:\\Exports\\accounts.xlsx")).toBe("accounts.xlsx");
    expect(sourceName("excel:Pipeline.xlsx/Sheet1")).toBe("Sheet1");
    expect(fileName("/home/me/a.csv")).toBe("a.csv");
  });
});

describe("the Sales Data page helpers", () => {
  it.each([
    [0, "just now"],
    [59, "just now"],
    [60, "1m ago"],
    [3_599, "59m ago"],
    [3_600, "1h ago"],
    [86_400, "1d ago"],
    [604_799, "6d ago"],
    [604_800, "1w ago"],
    [2_592_000, "1mo ago"],
  ])("gives %i seconds ago as %s", (s, text) => {
    expect(relativeTime(1_000_000 - s, 1_000_000)).toBe(text);
  });

  it("picks the first tab from the route", () => {
    expect(initialTab("?tab=history")).toBe("history");
    expect(initialTab("?q=abc")).toBe("query");
    expect(initialTab("?tab=nope&q=abc")).toBe("query");
    expect(initialTab("")).toBe("overview");
    expect(tabFromSearch("?tab=nope")).toBeNull();
  });

  it("groups the object picker with the common objects first", () => {
    const objects = [
      { name: "Zeta__c", label: "Alpha thing", queryable: true },
      { name: "Account", label: "Account", queryable: true },
      { name: "Widget__c", label: "Widget", queryable: true },
    ];
    const all = objectPickerGroups(objects, "");
    expect(all.common.map((o) => o.name)).toEqual([
      "Account",
      "Contact",
      "Opportunity",
      "Lead",
      "Case",
      "Task",
      "Event",
      "User",
    ]);
    expect(all.common.find((o) => o.name === "User")?.label).toBeNull();
    expect(all.all.map((o) => o.name)).toEqual(["Zeta__c", "Widget__c"]);
    expect(objectPickerGroups(objects, "WID").all.map((o) => o.name)).toEqual(["Widget__c"]);
  });

  it("sends the ticked action columns in their fixed order, or null", () => {
    expect(actionColumnsFor({ Event: true, Note: true })).toEqual(["[Quorvel] Note", "[Quorvel] Event"]);
    expect(actionColumnsFor({})).toBeNull();
  });
});

describe("the related-object view", () => {
  const child = (child_sobject: string, field: string, relationship_name: string | null = "R") => ({
    child_sobject,
    field,
    relationship_name,
  });

  it("orders candidates, hides system objects and keeps two lookups of one object", () => {
    const rows = candidates(
      [
        child("Task", "WhatId"),
        child("AccountHistory", "AccountId"),
        child("Case", "AccountId"),
        child("Opportunity", "AccountId"),
        child("AccountFeed", "ParentId"),
        child("Contact", "AccountId"),
        child("Contact", "AccountId"),
        child("Contact", "Other__c"),
        child("Custom__c", "Account__c"),
        child("NoName", "AccountId", null),
      ],
      {},
    );
    expect(rows.map((r) => `${r.object_name}.${r.parent_field}`)).toEqual([
      "Contact.AccountId",
      "Contact.Other__c",
      "Opportunity.AccountId",
      "Case.AccountId",
      "Task.WhatId",
      "Custom__c.Account__c",
    ]);
  });

  it("adds contact roles under a ticked Opportunity and drops them with it", () => {
    const children = [child("Opportunity", "AccountId")];
    const ticked = { Opportunity: defaultFields("Opportunity"), OpportunityContactRole: ["Id", "Name"] };
    const rows = candidates(children, ticked);
    expect(relatedList(rows, ticked)).toEqual([
      {
        object_name: "Opportunity",
        parent_field: "AccountId",
        fields: ["Id", "Name", "StageName", "Amount", "CloseDate", "NextStep"],
      },
      {
        object_name: "OpportunityContactRole",
        parent_field: "OpportunityId",
        parent: "Opportunity",
        fields: ["Id", "Name"],
      },
    ]);
    const without = { OpportunityContactRole: ["Id"] };
    expect(relatedList(candidates(children, without), without)).toEqual([]);
  });

  it.each([
    ["Opportunity", "Opportunities"],
    ["Case", "Cases"],
    ["Company", "Companies"],
    ["Status", "Status"],
    ["Account", "Accounts"],
  ])("writes the plural of %s as %s", (name, pl) => {
    expect(pluralName(name)).toBe(pl);
  });
});
