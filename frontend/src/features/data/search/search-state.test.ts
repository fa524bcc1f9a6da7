import { describe, expect, it } from "vitest";
import type { QueryResult } from "../../../bridge/data";
import {
  initialSearchState,
  INITIAL_BUILDER,
  queryObject,
  resultObject,
  runColumns,
  searchReducer,
  type SearchAction,
  type SearchState,
} from "./search-state";
import { savedQuery } from "./test-fixtures";

const result: QueryResult = { total_size: 1, fetched_count: 1, records: [{ Id: "001" }], columns: ["Id"] };

function stateAfter(...actions: SearchAction[]): SearchState {
  return actions.reduce(searchReducer, { ...initialSearchState(false), connectionId: "a" });
}

const onAccount: SearchAction = { type: "object-chosen", name: "Account" };
const withResult: SearchAction[] = [
  onAccount,
  { type: "run-started" },
  { type: "run-finished", result, soql: "SELECT Id FROM Account" },
];

describe("the Search CRM state", () => {
  it("lets the builder write the text and ends SOQL mode, but writes nothing without an object", () => {
    const typed = stateAfter(onAccount, {
      type: "soql-typed",
      text: "SELECT Id FROM Account WHERE X = 1 OR Y = 2",
    });
    expect(typed.soqlMode).toBe(true);
    const changed = searchReducer(typed, { type: "builder-changed", patch: { limit: 5 }, types: {} });
    expect(changed.soql).toBe("SELECT Id, Name\nFROM Account\nLIMIT 5");
    expect(changed.soqlMode).toBe(false);

    const none = stateAfter(
      { type: "soql-typed", text: "SELECT Id FROM Lead" },
      { type: "builder-changed", patch: { limit: 5 }, types: {} },
    );
    expect(none).toMatchObject({ soql: "SELECT Id FROM Lead", soqlMode: true, builder: { limit: 5 } });
  });

  it("opens a saved text exactly as saved, in the builder when it can read it, else in SOQL mode", () => {
    const readable = stateAfter({
      type: "saved-opened",
      query: savedQuery("s1", "select name from Contact limit 7"),
    });
    expect(readable).toMatchObject({
      soql: "select name from Contact limit 7",
      soqlMode: false,
      source: "saved",
      active: { id: "s1", name: "Query s1" },
    });
    expect(readable.builder).toMatchObject({ objectName: "Contact", fields: ["Id", "name"], limit: 7 });

    const advanced = stateAfter(
      { type: "builder-changed", patch: { limit: 42 }, types: {} },
      { type: "saved-opened", query: savedQuery("s1", "SELECT COUNT() FROM Lead", "Lead") },
    );
    expect(advanced).toMatchObject({ soql: "SELECT COUNT() FROM Lead", soqlMode: true });
    expect(advanced.builder).toEqual({ ...INITIAL_BUILDER, objectName: "Lead", fields: [], limit: 42 });
  });

  it.each([
    // clang-format off
    [
      "another object",
      { type: "object-chosen", name: "Contact" },
      "SELECT Id, Name\nFROM Contact\nLIMIT 200",
      "a",
    ],
    ["another org", { type: "connection-chosen", id: "b" }, "SELECT Id, Name\nFROM Account\nLIMIT 200", "b"],
    // clang-format on
  ] as [string, SearchAction, string, string][])(
    "forgets the result and the saved query on %s",
    (_name, action, soql, connectionId) => {
      const state = stateAfter(
        ...withResult,
        { type: "save-created", query: { id: "s9", name: "Nine" } },
        action,
      );
      expect(state).toMatchObject({ result: null, active: null, source: "new", soql, connectionId });
    },
  );

  it("drops the object on another org and empties everything on reset", () => {
    expect(stateAfter(onAccount, { type: "connection-chosen", id: "b" }).builder.objectName).toBe("");
    const reset = stateAfter(...withResult, { type: "soql-typed", text: "x" }, { type: "reset" });
    expect(reset).toMatchObject({
      builder: INITIAL_BUILDER,
      soql: "",
      soqlMode: false,
      result: null,
      runCount: 1,
    });
  });

  it("counts runs and closes the save dialog once saved", () => {
    const twice = stateAfter(
      ...withResult,
      { type: "run-started" },
      { type: "run-finished", result, soql: "SELECT Name FROM Account" },
    );
    expect(twice).toMatchObject({
      running: false,
      runCount: 2,
      result,
      resultSoql: "SELECT Name FROM Account",
    });
    expect(stateAfter({ type: "run-started" }, { type: "run-failed" })).toMatchObject({
      running: false,
      runCount: 0,
      result: null,
    });

    const created = stateAfter(
      { type: "save-dialog", dialog: "new" },
      { type: "save-created", query: { id: "s2", name: "Two" } },
    );
    expect(created).toMatchObject({ saveDialog: null, source: "saved", active: { id: "s2", name: "Two" } });
  });

  it("drops the earlier result when a later run fails, so its rows are never shown or exported as the new query's", () => {
    const failed = stateAfter(
      ...withResult,
      { type: "soql-typed", text: "SELECT Nope FROM Account" },
      { type: "run-started" },
      { type: "run-failed" },
    );
    expect(failed).toMatchObject({
      running: false,
      result: null,
      runCount: 1,
      soql: "SELECT Nope FROM Account",
    });
  });

  it("runs with the builder's columns, or the typed text's own in SOQL mode", () => {
    expect(
      runColumns(
        stateAfter(onAccount, { type: "builder-changed", patch: { fields: ["Id", "Industry"] }, types: {} }),
      ),
    ).toEqual(["Id", "Industry"]);
    expect(
      runColumns(stateAfter(onAccount, { type: "soql-typed", text: "SELECT Id, Phone FROM Account" })),
    ).toEqual(["Id", "Phone"]);
    expect(
      runColumns(stateAfter(onAccount, { type: "soql-typed", text: "SELECT COUNT() FROM Account" })),
    ).toBeNull();
  });
});

describe("the object of the text and of the result", () => {
  it("is the SOQL's FROM object, not the builder's, once SOQL is typed", () => {
    let s = searchReducer(initialSearchState(true), { type: "object-chosen", name: "Opportunity" });
    expect(queryObject(s)).toBe("Opportunity");
    s = searchReducer(s, {
      type: "soql-typed",
      text: "SELECT Id FROM Account WHERE Name = 'x' OR Name = 'y'",
    });
    expect(s.builder.objectName).toBe("Opportunity");
    expect(queryObject(s)).toBe("Account");
    s = searchReducer(s, { type: "soql-typed", text: "SELECT Id FRO" });
    expect(queryObject(s)).toBe("");
    expect(resultObject(s)).toBe("");
    const result: QueryResult = { total_size: 0, fetched_count: 0, records: [], columns: [] };
    s = searchReducer(s, { type: "run-finished", result, soql: "SELECT Id FROM Lead" });
    expect(resultObject(s)).toBe("Lead");
  });
});
