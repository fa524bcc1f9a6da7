import { describe, expect, it } from "vitest";
import type { LedgerMark, SyncRecordResult } from "../../bridge/sync";
import { readDateFormat } from "../../stores/defaults";
import {
  applyButtonText,
  canApply,
  chooseDroppedPath,
  comparedWithOtherOrg,
  fileConnectionId,
  conflictText,
  dialogLines,
  failedLine,
  fileTitle,
  filterAfterCompare,
  idsMissingText,
  ignoredColumnTexts,
  incomingText,
  leftAsTheyAreText,
  objectGroups,
  objectOptionText,
  plannedActivities,
  resultHeading,
  resultLine,
  resultOutcome,
  unwrittenText,
  rowFacts,
  rowIdText,
  markedText,
  selectedRowNumbers,
  readOnlySkipped,
  shownRows,
  skippedText,
  newValueText,
  summary,
  valueText,
  warnedDialogText,
  warnedRows,
  warningText,
  writePlan,
} from "./model";
import { diffOf, row, syncResult } from "./test-fixtures";

const conflict = { field: "Name", base_value: "x", salesforce_value: "y", sheet_value: "b" };

describe("what a review writes", () => {
  const rows = [
    row(2, "modified", { warnings: ["Stage: not a value of the picklist"] }),
    row(3, "modified", { conflicts: [conflict] }),
    row(4, "new"),
    row(5, "unchanged"),
    row(6, "error"),
  ];
  const diff = diffOf(rows);

  it("holds back conflict rows unless the user overwrites them, and selects every other row", () => {
    const held = writePlan(diff, false);
    expect(held.holdBack).toBe(true);
    expect(held.rowsToWrite.map((r) => r.row_number)).toEqual([2, 4]);
    expect([held.modifiedToWrite, held.warnedToWrite]).toEqual([1, 1]);
    expect(selectedRowNumbers(diff, held)).toEqual([2, 4, 5, 6]);
    expect(summary(diff, held)).toEqual({
      count: 2,
      text: " rows will be written (1 new, 1 modified) · 1 held back",
    });
    expect(dialogLines(diff, held, false)).toEqual([
      "1 new record will be inserted",
      "1 existing record will be updated",
      "1 conflicting record will be held back",
      "1 unchanged row will be skipped",
    ]);

    const overwrite = writePlan(diff, true);
    expect(overwrite.holdBack).toBe(false);
    expect(overwrite.rowsToWrite.map((r) => r.row_number)).toEqual([2, 3, 4]);
    expect(selectedRowNumbers(diff, overwrite)).toBeNull();
    expect(summary(diff, overwrite)).toEqual({ count: 3, text: " rows will be written (1 new, 2 modified)" });
    expect(dialogLines(diff, overwrite, true)).toContain(
      "1 conflicting record will be overwritten with your values",
    );
  });

  it("selects every row (null) when nothing conflicts", () => {
    const plain = diffOf([row(2, "modified"), row(3, "unchanged")]);
    expect(selectedRowNumbers(plain, writePlan(plain, false))).toBeNull();
  });

  it("leaves out new rows an earlier push created or may have created until the user chooses them", () => {
    const mark = (n: number, kind: "created" | "may_exist") => ({
      row_number: n,
      kind,
      message:
        kind === "created"
          ? "created by the push of 2026-03-16 10:30 UTC as 001A"
          : "may already be in Salesforce",
      sync_id: "s0",
      pushed_at: 1,
      record_id: kind === "created" ? "001A" : null,
    });
    const marked = diffOf([row(2, "new"), row(3, "new"), row(4, "new"), row(5, "modified")], {
      ledger_marks: [mark(2, "created"), mark(3, "may_exist")],
    });
    const untouched = writePlan(marked, false);
    expect(untouched.rowsToWrite.map((r) => r.row_number)).toEqual([4, 5]);
    expect(untouched.markedLeftOut.map((r) => r.row_number)).toEqual([2, 3]);
    expect(selectedRowNumbers(marked, untouched)).toEqual([4, 5]);
    expect(summary(marked, untouched)).toEqual({
      count: 2,
      text: " rows will be written (1 new, 1 modified) · 2 left out",
    });
    expect(dialogLines(marked, untouched, false)).toEqual([
      "1 new record will be inserted",
      "2 rows an earlier push may have created will be left out",
      "1 existing record will be updated",
      "0 unchanged rows will be skipped",
    ]);
    const onlyMarked = diffOf([row(2, "new")], { ledger_marks: [mark(2, "created")] });
    expect(summary(onlyMarked, writePlan(onlyMarked, false)).text).toBe(
      "1 new row left out: an earlier push may have created it",
    );
    const chosen = writePlan(marked, false, new Set([3]));
    expect(chosen.rowsToWrite.map((r) => r.row_number)).toEqual([3, 4, 5]);
    // The push is always told the rows: with no list it would leave every marked row out itself.
    expect(selectedRowNumbers(marked, writePlan(marked, false, new Set([2, 3])))).toEqual([2, 3, 4, 5]);
    expect(markedText([mark(2, "may_exist"), mark(3, "may_exist")])).toBe(
      "2 new rows may already be in Salesforce from an earlier push: they are left out unless you choose to push them anyway.",
    );
  });

  it("counts the rows of the notice by their mark, and offers rows set aside as new again", () => {
    const mark = (n: number, kind: LedgerMark["kind"]): LedgerMark => ({
      row_number: n,
      kind,
      message: kind === "set_aside" ? "set aside on 2026-03-16 10:30 UTC" : "m",
      sync_id: "s0",
      pushed_at: 1,
      record_id: null,
    });
    expect(markedText([mark(2, "created"), mark(3, "created"), mark(4, "may_exist")])).toBe(
      "2 new rows were created by an earlier push and 1 may already be in Salesforce: they are left out unless you choose to push them anyway.",
    );
    expect(markedText([mark(2, "created")])).toBe(
      "1 new row was created by an earlier push: it is left out unless you choose to push it anyway.",
    );
    expect(markedText([mark(2, "set_aside")])).toBe(
      "1 new row was set aside after an earlier push lost its answer: it is offered as new again.",
    );
    const aside = diffOf([row(2, "new"), row(3, "new")], {
      ledger_marks: [mark(2, "set_aside"), mark(3, "created")],
    });
    const plan = writePlan(aside, false);
    expect(plan.rowsToWrite.map((r) => r.row_number)).toEqual([2]);
    expect(selectedRowNumbers(aside, plan)).toEqual([2]);
  });

  it.each([
    [
      "only unchanged rows",
      [row(2, "unchanged"), row(3, "unchanged")],
      { count: null, text: "Nothing to apply - all rows are unchanged" },
      false,
    ],
    ["no rows at all", [], { count: null, text: "The file has no rows" }, false],
    [
      "every change held back",
      [row(2, "modified", { conflicts: [conflict] }), row(3, "unchanged")],
      { count: null, text: "Nothing to apply - every change is held back as a conflict" },
      false,
    ],
    [
      "actions without rows to write",
      [row(2, "unchanged", { action_values: { "[Quorvel] Note": "Called" } })],
      { count: null, text: "1 feed post / note will be created" },
      true,
    ],
    [
      "rows and actions",
      [
        row(2, "modified", { action_values: { "[Quorvel] Note": "a" } }),
        row(3, "modified", { action_values: { "[Quorvel] Task": "b" } }),
      ],
      { count: 2, text: " rows will be written (2 modified) · 2 feed posts / notes will be created" },
      true,
    ],
    ["one new row", [row(2, "new")], { count: 1, text: " row will be written (1 new)" }, true],
    // Rows the lookup could not find are errors, not unchanged rows.
    [
      "nothing but error rows",
      [row(2, "error", { error: "Record not found in Salesforce" }), row(3, "error")],
      { count: null, text: "Nothing to apply - every row has an error" },
      false,
    ],
    [
      "errors among unchanged rows",
      [row(2, "error"), row(3, "unchanged"), row(4, "error")],
      { count: null, text: "Nothing to apply - 2 rows with errors, the others unchanged" },
      false,
    ],
    [
      "one error among unchanged rows",
      [row(2, "unchanged"), row(3, "error")],
      { count: null, text: "Nothing to apply - 1 row with errors, the others unchanged" },
      false,
    ],
    // A held-back conflict row sends neither its change nor its activities.
    [
      "actions only on a held-back conflict row",
      [
        row(2, "modified", { conflicts: [conflict], action_values: { "[Quorvel] Note": "x" } }),
        row(3, "unchanged"),
      ],
      { count: null, text: "Nothing to apply - every change is held back as a conflict" },
      false,
    ],
    [
      "actions on a held-back conflict row and a written row",
      [
        row(2, "modified", { conflicts: [conflict], action_values: { "[Quorvel] Note": "x" } }),
        row(3, "modified", { action_values: { "[Quorvel] Task": "y" } }),
      ],
      {
        count: 1,
        text: " row will be written (1 modified) · 1 held back · 1 feed post / note will be created",
      },
      true,
    ],
  ])("summary with %s", (_name, rows, expected, applicable) => {
    const d = diffOf(rows);
    const plan = writePlan(d, false);
    expect(summary(d, plan)).toEqual(expected);
    expect(canApply(plan)).toBe(applicable);
  });

  it.each([
    ["modified, new and errors", [row(2, "new"), row(3, "modified"), row(4, "error")], "modified"],
    ["new and errors", [row(2, "new"), row(3, "error")], "new"],
    ["two error rows", [row(2, "error"), row(3, "error"), row(4, "unchanged")], "error"],
    ["only unchanged rows", [row(2, "unchanged")], "all"],
  ])("opens a review of %s with the %s filter", (_name, rows, filter) => {
    expect(filterAfterCompare(diffOf(rows))).toBe(filter);
  });

  it("shows the rows of the chosen status in the diff's order", () => {
    expect(shownRows(diff, "modified").map((r) => r.row_number)).toEqual([2, 3]);
    expect(shownRows(diff, "all")).toHaveLength(5);
    expect(shownRows(null, "all")).toEqual([]);
  });
});

describe("texts and their plurals", () => {
  it.each([
    [
      1,
      "1 column will be ignored (not updateable): A",
      "1 record was also",
      "1 record has changes",
      "1 row has validation",
      "Apply 1 change",
    ],
    [
      2,
      "2 columns will be ignored (not updateable): A, B",
      "2 records were also",
      "2 records have changes",
      "2 rows have validation",
      "Apply 2 changes",
    ],
  ])("%i", (n, skipped, conflicts, incoming, warnings, button) => {
    expect(skippedText(diffOf([], { skipped_fields: ["A", "B"].slice(0, n) }))).toBe(skipped);
    expect(conflictText(n)).toMatch(new RegExp(`^${conflicts} changed in Salesforce, differently`));
    expect(incomingText(n)).toMatch(new RegExp(`^${incoming} made in Salesforce since the sheet was opened`));
    expect(warningText(n)).toMatch(new RegExp(`^${warnings} warnings \\(picklist mismatch`));
    expect(applyButtonText(n)).toBe(button);
  });

  it("leaves the columns that are no field of the object to the review's notices", () => {
    const diff = diffOf([], { skipped_fields: ["Formula__c", "Gone__c"], absent_fields: ["Gone__c"] });
    expect(readOnlySkipped(diff)).toEqual(["Formula__c"]);
    expect(skippedText(diff)).toBe("1 column will be ignored (not updateable): Formula__c");
    expect(readOnlySkipped(diffOf([], { skipped_fields: ["Gone__c"], absent_fields: ["Gone__c"] }))).toEqual(
      [],
    );
  });

  it("counts a row's warnings, conflicts, changes, incoming changes and actions", () => {
    const r = row(7, "modified", {
      warnings: ["w"],
      conflicts: [conflict, { ...conflict, field: "Phone" }],
      changes: [{ field: "Name", old_value: 1, new_value: 2 }],
      incoming: [{ field: "Industry", old_value: null, new_value: "Tech" }],
      action_values: { "[Quorvel] Note": "n", "[Quorvel] Task": "t" },
    });
    expect(rowFacts(r).map((f) => f.text)).toEqual([
      "1 warning",
      "2 conflicts",
      "1 field changed",
      "1 changed in Salesforce",
      "2 actions",
    ]);
    expect(rowFacts(row(8, "error"))).toEqual([{ text: "Bad row", tone: "danger" }]);
  });

  it("warns in the dialog about rows with warnings", () => {
    expect(warnedDialogText(1)).toBe(
      "1 row has validation warnings and will likely be rejected by Salesforce. Failed records will be listed in the result.",
    );
    expect(warnedDialogText(2)).toBe(
      "2 rows have validation warnings and will likely be rejected by Salesforce. Failed records will be listed in the result.",
    );
  });

  it("names a file by its last path component and a live sheet by sheet and workbook", () => {
    const file = { metadata: null, columns: [], rows: [], row_count: 0, format: "csv" };
    expect(fileTitle({ ...file, file_path: "C:\\Exports\\accounts.csv" })).toBe("accounts.csv");
    expect(fileTitle({ ...file, file_path: "excel:Pipeline.xlsx/Q3 deals" })).toBe(
      'Live sheet "Q3 deals" in Pipeline.xlsx',
    );
  });

  it("names each column a later one of the same name hides, counting columns from 1", () => {
    const file = { metadata: null, rows: [], row_count: 0, format: "csv", file_path: "/tmp/a.csv" };
    const columns = ["Id", "Phone", "Name", "", "Phone", ""];
    expect(ignoredColumnTexts({ ...file, columns })).toEqual([]);
    expect(
      ignoredColumnTexts({
        ...file,
        columns,
        ignored_columns: [
          { index: 1, name: "Phone", kept_index: 4 },
          { index: 3, name: "", kept_index: 5 },
        ],
      }),
    ).toEqual([
      "Column 2 (Phone) has the same name as column 5 and was ignored.",
      "Column 4 has no name, like column 6, and was ignored.",
    ]);
  });

  it.each([
    [null, "-"],
    [undefined, "-"],
    [true, "true"],
    [false, "false"],
    [{ b: 1, a: [2, "x"] }, '{"b":1,"a":[2,"x"]}'],
    [[1, 2], "[1,2]"],
    [12.5, "12.5"],
    ["text", "text"],
    ["", ""],
    // A blank at either end is shown, so "Energy " is seen not to be "Energy".
    ["Energy ", "Energy\u2423"],
    ["\u00a0 Web", "\u2423\u2423Web"],
    ["New Business", "New Business"],
  ])("shows the value %j as %j", (value, text) => {
    expect(valueText(value)).toBe(text);
  });

  it("tells the warnings of rows that send something apart from those of unchanged rows", () => {
    const diff = diffOf([
      row(2, "modified", { warnings: ["Stage: not a value of the picklist"] }),
      row(3, "unchanged", {
        warnings: [
          "Postal Code: Salesforce holds 00501; the file's 501 looks like the spreadsheet dropped its leading zeros: left as it is",
        ],
      }),
      row(4, "unchanged"),
      row(5, "new", { warnings: ["Region is required for a new record"] }),
    ]);
    expect(warnedRows(diff)).toEqual({ sending: 2, leftAsTheyAre: 1 });
    expect(leftAsTheyAreText(1)).toBe(
      "1 unchanged row has cells left as Salesforce holds them, with the reason on the row.",
    );
    expect(leftAsTheyAreText(3)).toBe(
      "3 unchanged rows have cells left as Salesforce holds them, with the reason on the row.",
    );
  });

  it("shows a change to no value as the field cleared", () => {
    expect(newValueText(null)).toBe("cleared");
    expect(newValueText("")).toBe("");
    expect(newValueText("Energy")).toBe("Energy");
    expect(newValueText(false)).toBe("false");
  });
});

describe("the results view", () => {
  const ok = (n: number, operation: string): SyncRecordResult => ({
    row_number: n,
    operation,
    id: `001${n}`,
    success: true,
    error_message: null,
    error_code: null,
  });
  const bad = (n: number, more: Partial<SyncRecordResult> = {}): SyncRecordResult => ({
    row_number: n,
    operation: "update",
    id: null,
    success: false,
    error_message: null,
    error_code: null,
    ...more,
  });

  it.each([
    ["nothing attempted", syncResult([]), "All changes applied", "0 of 0 records written to Account"],
    [
      "one update",
      syncResult([ok(2, "update")]),
      "All changes applied",
      "1 of 1 record written to Account · 1 updated",
    ],
    [
      "a partial run with activities",
      syncResult([ok(2, "insert"), ok(3, "update"), bad(4)], {
        feed_posts_created: 1,
        notes_created: 2,
        tasks_created: 1,
        calls_created: 2,
        events_created: 1,
      }),
      "Partial success",
      "2 of 3 records written to Account · 1 inserted · 1 updated · 1 feed post · 2 notes · 1 task · 2 calls logged · 1 event · 1 failed",
    ],
    [
      "every record failed",
      syncResult([bad(2), bad(3)]),
      "Sync failed",
      "0 of 2 records written to Account · 2 failed",
    ],
  ])("%s", (_name, result, heading, line) => {
    expect(resultHeading(result)).toBe(heading);
    expect(resultLine(result)).toBe(line);
  });

  // [case, result, rows the confirmation counted, outcome, note about unwritten rows]
  it.each([
    ["nothing promised, nothing written", syncResult([]), 0, "applied", null],
    [
      "one insert promised, nothing reported",
      syncResult([]),
      1,
      "failed",
      "1 row of the review was not written",
    ],
    [
      "two promised, one written, none failed",
      syncResult([ok(2, "update")]),
      2,
      "partial",
      "1 row of the review was not written",
    ],
    ["two promised, both written", syncResult([ok(2, "update"), ok(3, "insert")]), 2, "applied", null],
    ["one promised and failed", syncResult([bad(2)]), 1, "failed", null],
    [
      "activities only, none promised",
      syncResult([ok(2, "feed_post")], { feed_posts_created: 1 }),
      0,
      "applied",
      null,
    ],
  ] as const)("measures the outcome against the promise: %s", (_name, result, counted, outcome, note) => {
    expect(resultOutcome(result, counted)).toBe(outcome);
    expect(resultHeading(result, counted)).toBe(
      { applied: "All changes applied", failed: "Sync failed", partial: "Partial success" }[outcome],
    );
    expect(unwrittenText(result, counted)).toBe(note);
  });

  it("lists a failed record with its operation, row, id and code, or Unknown error", () => {
    expect(
      failedLine(
        bad(5, {
          operation: "insert",
          id: "001X",
          error_code: "REQUIRED_FIELD_MISSING",
          error_message: "Name is required",
        }),
      ),
    ).toBe("INSERT Row 5 001X [REQUIRED_FIELD_MISSING] Name is required");
    expect(failedLine(bad(6, { operation: "feed_post" }))).toBe("FEED_POST Row 6 Unknown error");
  });

  it.each([
    [
      1,
      "1 new record was created in Salesforce, but Quorvel could not write the new Id back into the sheet. Delete that row from the sheet, or Apply will create it again.",
    ],
    [
      2,
      "2 new records were created in Salesforce, but Quorvel could not write the new Ids back into the sheet. Delete those rows from the sheet, or Apply will create them again.",
    ],
  ])("warns about %i record(s) without their id in the sheet", (n, text) => {
    expect(idsMissingText(n)).toBe(text);
  });
});

describe("the id shown for a row", () => {
  it.each([
    [row(2, "modified"), "0012"],
    [row(3, "new"), "(no Id - will be inserted)"],
    [row(4, "error", { id: null }), "(no Id)"],
  ])("%#", (r, text) => expect(rowIdText(r)).toBe(text));
});

describe("the file's own org", () => {
  const file = (org_id: string | null, connection_name = "Walk Org") => ({
    metadata: {
      connection_name,
      object_name: "Account",
      soql: "",
      exported_at: 1,
      record_count: 1,
      field_types: {},
      org_id,
    },
    columns: [],
    rows: [],
    row_count: 0,
    format: "csv",
    file_path: "/tmp/a.csv",
  });
  const usable = [
    { id: "sandbox", name: "Walk Org" },
    { id: "prod", name: "Production" },
  ];
  it("chooses the connection signed in to the file's org, whatever the names say", () => {
    const orgOf = new Map([
      ["sandbox", "00DSAND"],
      ["prod", "00DPROD"],
    ]);
    expect(fileConnectionId(file("00DPROD"), usable, orgOf)).toBe("prod");
    // Not connected: a connection of the same name known to be another org is never taken for it.
    expect(fileConnectionId(file("00DOTHER"), usable, orgOf)).toBeNull();
    // An older file without its org, or orgs that could not be asked: the connection of its name.
    expect(fileConnectionId(file(null), usable, orgOf)).toBe("sandbox");
    expect(fileConnectionId(file("00DPROD"), usable, new Map())).toBe("sandbox");
    expect(fileConnectionId(file(null, "Gone"), usable, orgOf)).toBeNull();
  });
  it("tells a review of another org's file only when both orgs are known", () => {
    const diff = diffOf([]);
    expect(comparedWithOtherOrg({ ...diff, file_org_id: "00DA", compared_org_id: "00DB" })).toBe(true);
    expect(comparedWithOtherOrg({ ...diff, file_org_id: "00DA", compared_org_id: "00DA" })).toBe(false);
    expect(comparedWithOtherOrg({ ...diff, file_org_id: "00DA", compared_org_id: null })).toBe(false);
    expect(comparedWithOtherOrg(diff)).toBe(false);
  });
});

describe("choices of the screen", () => {
  it("takes the first dropped xlsx or csv file, ignoring case, and nothing else", () => {
    expect(chooseDroppedPath(["/tmp/notes.txt", "/tmp/Report.XLSX", "/tmp/other.csv"])).toBe(
      "/tmp/Report.XLSX",
    );
    expect(chooseDroppedPath(["/tmp/old.xls"])).toBeNull();
    expect(chooseDroppedPath(["/tmp/xlsx", "/tmp/a.CSV"])).toBe("/tmp/a.CSV");
  });

  it.each([
    ["us", "fr-FR", "us"],
    [null, "en-PH", "us"],
    [null, "en-US", "us"],
    [null, "en-GB", "international"],
    [null, "fr-FR", "international"],
  ])("uses the stored date format %s or the default for %s", (stored, language, expected) => {
    expect(readDateFormat(stored, language)).toBe(expected);
  });

  it("offers queryable objects, Sales Cloud first in its own order, the rest by label", () => {
    const o = (name: string, label = name, queryable = true) => ({ name, label, queryable });
    const groups = objectGroups([
      o("Zeta__c", "Alpha thing"),
      o("Contact"),
      o("Account"),
      o("AccountFeed"),
      o("AccountHistory"),
      o("Thing__mdt"),
      o("Secret", "Secret", false),
      o("Broken__c", "__MISSING LABEL__ x"),
      o("Invoice__c", "Invoice"),
      o("User"),
    ]);
    expect(groups.salesCloud.map((x) => x.name)).toEqual(["Account", "Contact", "User"]);
    expect(groups.others.map((x) => x.name)).toEqual(["Zeta__c", "Invoice__c"]);
    expect([
      objectOptionText(o("Invoice__c", "Invoice")),
      objectOptionText(o("Account")),
      objectOptionText(o("X__c", "")),
    ]).toEqual(["Invoice (Invoice__c)", "Account", "X__c"]);
  });
});

describe("the activities a push will create", () => {
  it("lists each row's activity texts in row order and the push's order of kinds", () => {
    const diff = diffOf([
      // Kinds in the push's order whatever order the map holds them in; other action columns make nothing.
      row(2, "unchanged", {
        label: "Acme",
        action_values: {
          "[Quorvel] Task": "Send the contract",
          "[Quorvel] Note": "Met at the fair",
          "[Quorvel] Custom": "ignored",
        },
      }),
      // A row without a label is named by its id.
      row(3, "modified", { action_values: { "[Quorvel] Log Call": "Left a voicemail" } }),
      // A new row's activities go onto the record the push creates for it.
      row(4, "new", { label: "Brand New", action_values: { "[Quorvel] Event": "Kick-off" } }),
      row(5, "new", { action_values: { "[Quorvel] Feed Post": "Welcome!" } }),
    ]);
    expect(plannedActivities(diff, writePlan(diff, false))).toEqual([
      { rowNumber: 2, head: "Note on Acme", text: "Met at the fair" },
      { rowNumber: 2, head: "Task on Acme", text: "Send the contract" },
      { rowNumber: 3, head: "Logged call on 0013", text: "Left a voicemail" },
      { rowNumber: 4, head: "Event on Brand New (new record)", text: "Kick-off" },
      { rowNumber: 5, head: "Feed post on the new record of row 5", text: "Welcome!" },
    ]);
  });

  it("leaves out a held-back conflict row, which the push never sends, until the user overwrites it", () => {
    const diff = diffOf([
      row(2, "modified", {
        conflicts: [conflict],
        label: "Held",
        action_values: { "[Quorvel] Note": "Kept back" },
      }),
      row(3, "unchanged", { label: "Sent", action_values: { "[Quorvel] Task": "Call back" } }),
    ]);
    expect(plannedActivities(diff, writePlan(diff, false))).toEqual([
      { rowNumber: 3, head: "Task on Sent", text: "Call back" },
    ]);
    expect(plannedActivities(diff, writePlan(diff, true)).map((a) => a.head)).toEqual([
      "Note on Held",
      "Task on Sent",
    ]);
  });

  it("leaves out rows without a record to hang them on", () => {
    // An error row never carries action values; a new row that is not written has no record either.
    const diff = diffOf([row(2, "error"), row(3, "new", { action_values: { "[Quorvel] Note": "x" } })]);
    const plan = { ...writePlan(diff, false), rowsToWrite: [] };
    expect(plannedActivities(diff, plan)).toEqual([]);
    expect(plannedActivities(diffOf([]), writePlan(diffOf([]), false))).toEqual([]);
  });
});
