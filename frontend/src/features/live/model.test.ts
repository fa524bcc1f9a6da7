import { describe, expect, it } from "vitest";
import type { EditProposal, LiveLinkEntry, LiveStatus, ProposedCell } from "../../bridge/live";
import { parseLiveSheetPath } from "../../lib/shared";
import { readLiveSheet } from "../../stores/defaults";
import { diffOf, row, syncResult } from "../update/test-fixtures";
import {
  activeSheetState,
  applyOutcome,
  chosenRows,
  displayName,
  historyFor,
  indicator,
  linkLine,
  readyText,
  recordsToSend,
  relativeTime,
  reviewGroups,
  rowsNote,
  sheetChoiceLabel,
  shownChanges,
  takeText,
  valueText,
  writtenText,
  type AssistantEntry,
} from "./model";

const entry = (workbook: string, sheet: string, more: Partial<LiveLinkEntry> = {}): LiveLinkEntry => ({
  workbook,
  sheet,
  connection_id: "c1",
  connection_name: "Acme Org",
  object_name: "Opportunity",
  soql: "SELECT Id FROM Opportunity",
  pulled_at: "2026-12-16T10:00:00Z",
  record_count: 12,
  snapshot_id: "s1",
  present: true,
  ...more,
});

const status = (linked: LiveLinkEntry[], saved: string[] = []): LiveStatus => ({
  running: true,
  workbooks: linked.map((l) => l.workbook),
  linked,
  saved,
});

describe("the active live sheet", () => {
  it.each([
    ['{"workbook":"Deals.xlsx","sheet":"Deals"}', { workbook: "Deals.xlsx", sheet: "Deals" }],
    ["not json", null],
    ['{"workbook":"Deals.xlsx"}', null],
    ['{"workbook":"Deals.xlsx","sheet":3}', null],
    [null, null],
  ])("the stored %s reads as %j", (raw, expected) => {
    expect(readLiveSheet(raw)).toEqual(expected);
  });

  const active = { workbook: "Deals.xlsx", sheet: "Deals" };
  const fresh = { updatedAt: 2_000, fetching: false, failed: false };
  it("is found among the present sheets, and only a fresh status can call it lost", () => {
    const open = status([entry("Deals.xlsx", "Deals"), entry("Other.xlsx", "Other")]);
    expect(activeSheetState(open, active, fresh, 1_000).link?.sheet).toBe("Deals");
    const closedButSaved = status([entry("Deals.xlsx", "Deals", { present: false })], ["Deals.xlsx"]);
    expect(activeSheetState(closedButSaved, active, fresh, 1_000)).toMatchObject({
      lost: true,
      clear: false,
      notice:
        "Deals is no longer open in LibreOffice Calc. Open it again from Documents › Quorvel to carry on, or open something new.",
    });
    const gone = status([], ["Elsewhere.xlsx"]);
    expect(activeSheetState(gone, active, fresh, 1_000)).toMatchObject({
      lost: true,
      clear: true,
      notice: null,
    });
    // A status from before the sheet was set, one still running, or a failed one judges nothing.
    expect(activeSheetState(gone, active, fresh, 3_000).lost).toBe(false);
    expect(activeSheetState(gone, active, { ...fresh, fetching: true }, 1_000).lost).toBe(false);
    expect(activeSheetState(gone, active, { ...fresh, failed: true }, 1_000).clear).toBe(false);
    expect(activeSheetState(gone, active, { updatedAt: 0, fetching: false, failed: false }, 0).lost).toBe(
      false,
    );
    expect(activeSheetState(gone, null, fresh, 0).lost).toBe(false);
  });

  it("splits a live path at its last slash", () => {
    expect(parseLiveSheetPath("excel:Q3/EMEA.xlsx/Deals")).toEqual({
      workbook: "Q3/EMEA.xlsx",
      sheet: "Deals",
    });
  });

  it("names workbooks and sheets", () => {
    expect(displayName("Pipeline.XLSX")).toBe("Pipeline");
    expect(displayName("Pipeline.xlsx.bak")).toBe("Pipeline.xlsx.bak");
    expect(sheetChoiceLabel({ workbook: "Deals.xlsx", sheet: "Deals" })).toBe("Deals");
    expect(sheetChoiceLabel({ workbook: "Q3.xlsx", sheet: "Deals" })).toBe("Q3 › Deals");
  });

  it.each([
    ["2026-12-16T10:00:30Z", "just now"],
    ["2026-12-16T10:00:00Z", "1m ago"],
    ["2026-12-16T09:02:00Z", "59m ago"],
    ["2026-12-16T09:01:00Z", "1h ago"],
    ["2026-12-15T10:02:00Z", "23h ago"],
    ["soon", null],
  ])("a pull at %s was %s", (pulledAt, expected) => {
    const now = Date.parse("2026-12-16T10:01:00Z");
    expect(relativeTime(pulledAt, now)).toBe(expected);
  });

  it("shows a day or more as the local date, and no time for a text that is not a date", () => {
    const now = Date.parse("2026-12-16T10:01:00Z");
    expect(relativeTime("2026-12-15T10:00:00Z", now)).toBe(
      new Date("2026-12-15T10:00:00Z").toLocaleDateString(),
    );
    expect(linkLine(entry("D.xlsx", "D", { pulled_at: "later" }), now)).toBe(
      "Acme Org · Opportunity · 12 rows · opened",
    );
  });

  it("reads the office's state in the indicator", () => {
    expect(indicator(undefined, true)).toEqual({ tone: "amber", text: "LibreOffice Calc not reachable" });
    expect(indicator(status([]), false)).toEqual({ tone: "green", text: "LibreOffice Calc is open" });
    expect(indicator({ ...status([]), running: false }, false).text).toBe("LibreOffice Calc is closed");
  });
});

describe("the changes panel", () => {
  const conflict = { field: "Name", base_value: "a", salesforce_value: "c", sheet_value: "b" };
  const incoming = [{ field: "Amount", old_value: 1, new_value: 2 }];
  const diff = diffOf([
    row(2, "modified"),
    row(3, "modified", { conflicts: [conflict] }),
    row(4, "new"),
    row(5, "modified", { incoming }),
    row(6, "unchanged", { incoming }),
  ]);

  it("sorts rows into groups, a row in more than one", () => {
    const g = reviewGroups(diff);
    expect(g.edits.map((r) => r.row_number)).toEqual([2, 5]);
    expect(g.conflicts.map((r) => r.row_number)).toEqual([3]);
    expect(g.inserts.map((r) => r.row_number)).toEqual([4]);
    expect(g.incoming.map((r) => r.row_number)).toEqual([5, 6]);
  });

  it("holds conflicting rows back until overwrite is on", () => {
    const g = reviewGroups(diff);
    expect(recordsToSend(g, false)).toBe(3);
    expect(readyText(3, 1, false)).toBe("3 records ready to send, 1 held back");
    expect(chosenRows(diff, false)).toEqual([2, 4, 5, 6]);
    expect(recordsToSend(g, true)).toBe(4);
    expect(readyText(4, 1, true)).toBe("4 records ready to send");
    expect(readyText(1, 0, false)).toBe("1 record ready to send");
    expect(chosenRows(diff, true)).toEqual([2, 3, 4, 5, 6]);
  });

  it("words values, takes and pushes", () => {
    expect([null, "", "x", 5, true].map(valueText)).toEqual(["(blank)", "(blank)", "x", "5", "true"]);
    expect(takeText({ cells: 0, records: 0 })).toBe(
      "Nothing to bring in: the sheet already matches Salesforce.",
    );
    expect(takeText({ cells: 1, records: 1 })).toBe("1 cell in 1 record updated from Salesforce");
    expect(takeText({ cells: 3, records: 2 })).toBe("3 cells in 2 records updated from Salesforce");
    const ok = {
      row_number: 2,
      operation: "update",
      id: "1",
      success: true,
      error_message: null,
      error_code: null,
    };
    const bad = (n: number) => ({ ...ok, row_number: n, success: false, error_message: `bad ${n}` });
    expect(applyOutcome(syncResult([ok]))).toEqual({ ok: true, text: "1 record updated in Salesforce" });
    expect(applyOutcome(syncResult([ok, bad(3), bad(4), bad(5), bad(6)]))).toEqual({
      ok: false,
      text: "1 saved, 4 rejected by Salesforce: row 3: bad 3; row 4: bad 4; row 5: bad 5",
    });
  });
});

describe("the sheet assistant", () => {
  it("sends as history only the six latest earlier questions that have SQL", () => {
    const entries: AssistantEntry[] = [];
    for (let i = 1; i <= 7; i++)
      entries.push({
        mode: "ask",
        question: `q${i}`,
        answer: { sql: `SELECT ${i}`, columns: [], rows: [], truncated: false, answer: "", steps: [] },
      });
    entries.splice(3, 0, { mode: "edit", question: "edit" }, { mode: "ask", question: "failed", error: "x" });
    expect(historyFor(entries).map((t) => t.question)).toEqual(["q2", "q3", "q4", "q5", "q6", "q7"]);
  });

  it("shows at most 20 answer rows, the count marked when the result was cut", () => {
    const answer = (n: number, truncated = false) => ({
      sql: "s",
      columns: ["a"],
      rows: Array.from({ length: n }, (_, i) => [String(i)]),
      truncated,
      answer: "",
      steps: [],
    });
    expect(rowsNote(answer(20))).toBeNull();
    expect(rowsNote(answer(21))).toBe("First 20 of 21 rows");
    expect(rowsNote(answer(1000, true))).toBe("First 20 of 1000+ rows");
  });

  it("lists 200 of 250 changes and counts the rest", () => {
    const cell = (i: number): ProposedCell => ({
      addr: `C${i + 2}`,
      row: i + 2,
      col: 2,
      id: `id${i}`,
      label: null,
      field: "StageName",
      old: "Open",
      new: "Lost",
    });
    const proposal: EditProposal = {
      sql: "s",
      changes: Array.from({ length: 250 }, (_, i) => cell(i)),
      records: 250,
      ignored_columns: [],
    };
    const { shown, more } = shownChanges(proposal);
    expect(shown).toHaveLength(200);
    expect(more).toBe("and 50 more");
    expect(shownChanges({ ...proposal, changes: proposal.changes.slice(0, 200) }).more).toBeNull();
  });

  it("says what was written and what was skipped", () => {
    expect(writtenText(1, 0)).toBe(
      "Written to the sheet: 1 cell. They are now in Changes, ready to review and apply.",
    );
    expect(writtenText(3, 2)).toBe(
      "Written to the sheet: 3 cells. 2 skipped because you changed them since. They are now in Changes, ready to review and apply.",
    );
  });
});
