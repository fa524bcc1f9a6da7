import { describe, expect, it } from "vitest";
import type { ExportedSheet } from "../../../bridge/pools";
import {
  candidates,
  defaultFields,
  defaultPoolName,
  poolDefinition,
  poolNameToSave,
  tickedOnObjects,
} from "../related-model";
import {
  deleteQuestion,
  overviewLine,
  exportFileName,
  exportReport,
  pageFooter,
  renamedTo,
  shownTable,
  threadsNamingPool,
  sizeLine,
  syncedLine,
} from "./model";

const NOW_MS = 1_700_000_000_000;
const NOW = NOW_MS / 1000;

describe("the pool card", () => {
  // clang-format off
  it.each([
    [0, "Synced just now"],
    [59, "Synced just now"],
    [90, "Synced 1m ago"],
    [3_599, "Synced 59m ago"],
    [3_600, "Synced 1h ago"],
    [86_399, "Synced 23h ago"],
    [86_400, "Synced 1d ago"],
    [604_800, "Synced 7d ago"],
    [40 * 86_400, "Synced 40d ago"],
    [400 * 86_400, "Synced 400d ago"],
    [-500, "Synced just now"],
  ])("reads a sync %i seconds ago as %s, never in weeks or months", (ago, text) => {
    expect(syncedLine({ last_synced_at: NOW - ago, created_at: 0 }, NOW_MS)).toBe(text);
  });
  // clang-format on

  it("shows the age since creation for a pool never synced", () => {
    expect(syncedLine({ last_synced_at: null, created_at: NOW - 7_200 }, NOW_MS)).toBe("Synced 2h ago");
    expect(syncedLine({ last_synced_at: NOW - 60, created_at: NOW - 7_200 }, NOW_MS)).toBe("Synced 1m ago");
  });

  it("writes the size with thousands separators and the number of columns", () => {
    expect(sizeLine({ row_count: 1_234_567, columns: ["a", "b", "c"] }, "en-US")).toBe(
      "1,234,567 rows · 3 columns",
    );
    expect(sizeLine({ row_count: 1, columns: ["a"] }, "en-US")).toBe("1 row · 1 column");
    expect(overviewLine({ row_count: 1, columns: ["a"] }, "en-US")).toBe("1 row · 1 col");
  });

  it("renames only to a name that is not blank and not the current one", () => {
    expect(renamedTo("  Q3 pipeline  ", "Old")).toBe("Q3 pipeline");
    expect(renamedTo("   ", "Old")).toBeNull();
    expect(renamedTo(" Old ", "Old")).toBeNull();
  });
});

describe("the viewer's pages", () => {
  // clang-format off
  it.each([
    [250, 0, "1–100 of 250", 2, "Page 1 of 3", false, true],
    [250, 1, "101–200 of 250", 2, "Page 2 of 3", true, true],
    [250, 2, "201–250 of 250", 2, "Page 3 of 3", true, false],
    [100, 0, "1–100 of 100", 0, "Page 1 of 1", false, false],
    [101, 1, "101–101 of 101", 1, "Page 2 of 2", true, false],
    [0, 0, "No rows", 0, "Page 1 of 1", false, false],
    [12_345, 0, "1–100 of 12,345", 123, "Page 1 of 124", false, true],
  ])("a table of %i rows on page %i shows %s", (total, page, text, last, label, prev, next) => {
    expect(pageFooter(total, page, "en-US")).toEqual({
      text,
      last,
      pageLabel: label,
      canPrevious: prev,
      canNext: next,
    });
  });
  // clang-format on

  it("counts a page without a total as an empty table", () => {
    expect(pageFooter(undefined, 0).text).toBe("No rows");
    expect(pageFooter(undefined, 0).last).toBe(0);
  });

  it("keeps the chosen table while the pool has it, else takes the first", () => {
    const t = (name: string) => ({ name, row_count: 1, columns: [] });
    expect(shownTable([t("accounts"), t("contacts")], null)).toBe("accounts");
    expect(shownTable([t("accounts"), t("contacts")], "contacts")).toBe("contacts");
    expect(shownTable([t("accounts")], "contacts")).toBe("accounts");
    expect(shownTable([], "contacts")).toBeNull();
  });
});

describe("the pool's workbook", () => {
  // clang-format off
  it.each([
    ["Q3: pipeline/EMEA", "Q3 pipelineEMEA.xlsx"],
    ["???", "data-pool.xlsx"],
    ["  Sample - Accounts  ", "Sample - Accounts.xlsx"],
    ["Größe_2024", "Größe_2024.xlsx"],
    ["..\\..\\etc", "etc.xlsx"],
    ["", "data-pool.xlsx"],
  ])("suggests %j as %j", (name, file) => {
    expect(exportFileName(name)).toBe(file);
  });
  // clang-format on

  const sheet = (table: string, rows: number, truncated = false): ExportedSheet => ({
    table,
    sheet_name: table,
    rows,
    truncated,
  });

  it("reports the rows across the sheets, with the plural of sheet", () => {
    expect(exportReport([sheet("accounts", 1_200), sheet("contacts", 34)], "/d/p.xlsx", "en-US")).toEqual({
      tone: "success",
      text: "Exported 1,234 rows across 2 sheets to /d/p.xlsx.",
    });
    expect(exportReport([sheet("accounts", 1)], "/d/p.xlsx", "en-US").text).toBe(
      "Exported 1 rows across 1 sheet to /d/p.xlsx.",
    );
  });

  it("warns when values were cut to a cell's length, with the count and the tables", () => {
    const withCuts = (table: string, rows: number, cut_cells: number, truncated = false) => ({
      ...sheet(table, rows, truncated),
      cut_cells,
    });
    expect(
      exportReport([withCuts("notes", 10, 1), withCuts("accounts", 5, 0)], "/d/p.xlsx", "en-US"),
    ).toEqual({
      tone: "warning",
      text: "Exported 15 rows across 2 sheets to /d/p.xlsx. 1 value in notes was longer than the 32,767 characters an Excel cell holds and was cut to fit.",
    });
    expect(exportReport([withCuts("big", 1_048_575, 1_200, true)], "/d/p.xlsx", "en-US")).toEqual({
      tone: "warning",
      text: "Exported 1,048,575 rows to /d/p.xlsx, but big hit Excel's row limit and was cut short. 1,200 values in big were longer than the 32,767 characters an Excel cell holds and were cut to fit.",
    });
  });

  it("warns when a sheet hit Excel's row limit, naming each cut table", () => {
    const sheets = [sheet("big", 1_048_575, true), sheet("small", 5), sheet("huge", 1_048_575, true)];
    expect(exportReport(sheets, "/d/p.xlsx", "en-US")).toEqual({
      tone: "warning",
      text: "Exported 2,097,155 rows to /d/p.xlsx, but big, huge hit Excel's row limit and was cut short.",
    });
  });
});

describe("deleting a pool", () => {
  it("asks even when the pool feeds no dashboard tile and no conversation", () => {
    expect(deleteQuestion("Pipeline", { tiles: 0, conversations: 0 })).toMatchObject({
      title: "Delete this data pool?",
      text: "Pipeline and the rows it holds will be deleted. This can't be undone.",
      confirm: "Delete pool",
    });
  });

  // clang-format off
  it.each([
    [
      1,
      0,
      "Pipeline feeds 1 dashboard tile, which will be removed with it. This can't be undone.",
      "Delete pool & tiles",
    ],
    [
      3,
      0,
      "Pipeline feeds 3 dashboard tiles, which will be removed with it. This can't be undone.",
      "Delete pool & tiles",
    ],
    [
      0,
      1,
      "Pipeline is used by 1 conversation, which will be deleted with it. This can't be undone.",
      "Delete pool & conversations",
    ],
    [
      5,
      2,
      "Pipeline is used by 2 conversations and 5 dashboard tiles, which will be deleted with it. This can't be undone.",
      "Delete pool, conversations & tiles",
    ],
    [
      1,
      3,
      "Pipeline is used by 3 conversations and 1 dashboard tile, which will be deleted with it. This can't be undone.",
      "Delete pool, conversations & tiles",
    ],
  ])("with %i tiles and %i conversations names what goes", (tiles, conversations, text, confirm) => {
    const q = deleteQuestion("Pipeline", { tiles, conversations });
    expect(q).toMatchObject({ title: "Delete this data pool?", text, confirm });
    expect(q?.parts.filter((p) => p.strong).map((p) => p.text)[0]).toBe("Pipeline");
  });
  // clang-format on

  it.each([
    { tiles: null, conversations: 0 },
    { tiles: 0, conversations: null },
    { tiles: 4, conversations: null },
  ])("still asks when a count could not be read, without claiming a number (%o)", (counts) => {
    const q = deleteQuestion("Pipeline", counts);
    expect(q).toMatchObject({
      title: "Delete this data pool?",
      text: "Pipeline will be deleted, with any conversations and dashboard tiles that use it. This can't be undone.",
      confirm: "Delete pool",
    });
  });

  it("counts the threads whose pools name the pool, as the threads store them", () => {
    const threads = [
      { pool_ids: '["p1"]' },
      { pool_ids: '["p2","p1"]' },
      { pool_ids: '["p10"]' },
      { pool_ids: "p1" },
      { pool_ids: '{"p1": true}' },
      { pool_ids: null },
    ];
    expect(threadsNamingPool(threads, "p1")).toBe(2);
    expect(threadsNamingPool(threads, "p3")).toBe(0);
  });
});

describe("saving a query as a pool", () => {
  const children = [
    { child_sobject: "Contact", field: "AccountId", relationship_name: "Contacts" },
    { child_sobject: "Opportunity", field: "AccountId", relationship_name: "Opportunities" },
  ];

  it("sends an empty related list and the anchor's plural with nothing ticked", () => {
    const rows = candidates(children, {});
    expect(poolNameToSave("  ", "Opportunity", {})).toBe("Opportunities");
    expect(poolDefinition("Opportunity", "SELECT Id FROM Opportunity", rows, {})).toEqual({
      anchor_object: "Opportunity",
      anchor_soql: "SELECT Id FROM Opportunity",
      related: [],
    });
  });

  it("names the default '+ related' once an object is ticked, and keeps a typed name trimmed", () => {
    const ticked = { Opportunity: ["Id", "Name"] };
    expect(defaultPoolName("Account", ticked)).toBe("Accounts + related");
    expect(poolNameToSave("  My pool ", "Account", ticked)).toBe("My pool");
  });

  it("sends a nested object with its parent, and drops it once the parent is unticked", () => {
    const ticked = { Opportunity: ["Id", "Name"], OpportunityContactRole: ["Id", "Role"] };
    const rows = candidates(children, ticked);
    expect(poolDefinition("Account", "SELECT Id FROM Account", rows, ticked).related).toEqual([
      { object_name: "Opportunity", parent_field: "AccountId", fields: ["Id", "Name"] },
      {
        object_name: "OpportunityContactRole",
        parent_field: "OpportunityId",
        parent: "Opportunity",
        fields: ["Id", "Role"],
      },
    ]);
    const without = { OpportunityContactRole: ["Id", "Role"] };
    expect(
      poolDefinition("Account", "SELECT Id FROM Account", candidates(children, without), without).related,
    ).toEqual([]);
  });

  it("drops default fields an object lacks once its describe is known, and keeps the rest", () => {
    const ocr = ["Id", "OpportunityId", "ContactId", "Role", "IsPrimary"].map((name) => ({ name }));
    const ticked = {
      OpportunityContactRole: defaultFields("OpportunityContactRole"),
      Opportunity: defaultFields("Opportunity"),
    };
    expect(tickedOnObjects(ticked, (name) => (name === "OpportunityContactRole" ? ocr : undefined))).toEqual({
      OpportunityContactRole: ["Id"],
      Opportunity: ["Id", "Name", "StageName", "Amount", "CloseDate", "NextStep"],
    });
  });
});
