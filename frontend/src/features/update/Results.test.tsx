import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import type { SyncRecordResult } from "../../bridge/sync";
import { Results } from "./Results";
import { syncResult } from "./test-fixtures";

const NOTE = "The sample org does not keep changes: a new query shows its original values again.";
const written: SyncRecordResult[] = [
  { row_number: 2, operation: "update", id: "001A", success: true, error_message: null, error_code: null },
];

afterEach(cleanup);

describe("the push outcome", () => {
  it("tells rows Salesforce may have written apart from failed ones, and says what to do", () => {
    const lost = (n: number, operation: string, id: string | null): SyncRecordResult => ({
      row_number: n,
      operation,
      id,
      success: false,
      error_message:
        "not confirmed by Salesforce: Composite request failed: Connection reset by peer - it may have written this record",
      error_code: "NOT_CONFIRMED",
    });
    const refused: SyncRecordResult = {
      row_number: 5,
      operation: "update",
      id: "001C",
      success: false,
      error_message: "Share must be between 0 and 100 (field: Share__c); OTHER: second",
      error_code: "FIELD_CUSTOM_VALIDATION_EXCEPTION",
    };
    const already: SyncRecordResult = {
      row_number: 6,
      operation: "insert",
      id: "001D",
      success: false,
      error_message: "Not created again: Salesforce already holds a record with these values",
      error_code: "ALREADY_IN_SALESFORCE",
    };
    render(
      <Results
        result={syncResult([lost(2, "insert", null), lost(3, "update", "001B"), refused, already])}
        counted={4}
        onStartOver={() => {}}
      />,
    );
    expect(screen.getByRole("heading", { name: "Not confirmed by Salesforce", level: 2 })).toBeTruthy();
    expect(screen.queryByText("Sync failed")).toBeNull();
    expect(
      screen.getByText(
        "0 of 4 records written to Account · 1 failed · 1 already in Salesforce · 2 not confirmed",
      ),
    ).toBeTruthy();
    expect(screen.getByRole("alert").textContent).toContain("Salesforce may have written these 2 records");
    const lists = screen.getAllByRole("list");
    expect(lists.map((l) => l.previousElementSibling?.textContent)).toEqual([
      "Not confirmed by Salesforce",
      "Already in Salesforce",
      "Failed records",
    ]);
    expect(lists[0]!.textContent).toContain("UPDATE Row 3 001B [NOT_CONFIRMED] not confirmed by Salesforce");
    expect(lists[1]!.textContent).toContain("INSERT Row 6 001D [ALREADY_IN_SALESFORCE]");
    expect(lists[2]!.textContent).toBe(
      "UPDATE Row 5 001C [FIELD_CUSTOM_VALIDATION_EXCEPTION] Share must be between 0 and 100 (field: Share__c); OTHER: second",
    );
  });

  it.each([
    ["demo", true],
    ["a", false],
  ])("after a push to %s says the org keeps nothing: %s", (connectionId, said) => {
    render(
      <Results
        result={syncResult(written, { connection_id: connectionId })}
        counted={1}
        onStartOver={() => {}}
      />,
    );
    expect(screen.getByText("1 of 1 record written to Account · 1 updated")).toBeTruthy();
    expect(screen.queryByText(NOTE) !== null).toBe(said);
  });
});
