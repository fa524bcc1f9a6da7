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
