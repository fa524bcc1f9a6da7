import { describe, expect, it } from "vitest";
import type { ImportedFile } from "../../bridge/sync";
import {
  initialReviewState,
  reviewReducer,
  viewOf,
  type ReviewAction,
  type ReviewState,
} from "./review-state";
import { diffOf, row, syncResult } from "./test-fixtures";

const file: ImportedFile = {
  metadata: null,
  columns: ["Id"],
  rows: [],
  row_count: 1,
  format: "csv",
  file_path: "/tmp/a.csv",
};
const run = (...actions: ReviewAction[]): ReviewState => actions.reduce(reviewReducer, initialReviewState);

describe("the Update CRM screen state", () => {
  it("moves from the drop zone to the review and the results, and back on Start over", () => {
    const read = run({ type: "file-read", file, objectChoice: "Account" });
    expect([viewOf(initialReviewState), viewOf(read)]).toEqual(["drop-zone", "review"]);
    const compared = reviewReducer(read, { type: "compared", diff: diffOf([row(2, "error")]) });
    expect(compared.filter).toBe("error");
    const applied = reviewReducer(
      { ...compared, confirmOpen: true },
      { type: "applied", result: syncResult([]), counted: 3 },
    );
    expect([viewOf(applied), applied.confirmOpen, applied.counted]).toEqual(["results", false, 3]);
    const over = reviewReducer(applied, { type: "clear-file" });
    expect(over).toMatchObject({ file: null, diff: null, result: null, objectChoice: "" });
    expect(viewOf(over)).toBe("drop-zone");
  });

  it("keeps the file but drops the review, its open rows and the confirmation when the review is cleared", () => {
    const open = run(
      { type: "file-read", file, objectChoice: "Account" },
      { type: "compared", diff: diffOf([row(2, "modified")]) },
      { type: "toggle-row", rowNumber: 2 },
      { type: "set-confirm", open: true },
      { type: "clear-review" },
    );
    expect(open).toMatchObject({ file, objectChoice: "Account", diff: null, confirmOpen: false });
    expect(open.expanded.size).toBe(0);
  });

  it("keeps the object choice for a file without metadata, returns to all from the active chip and toggles rows", () => {
    const s = run(
      { type: "choose-object", name: "Invoice__c" },
      { type: "file-read", file, objectChoice: null },
      { type: "press-chip", filter: "new" },
      { type: "toggle-row", rowNumber: 4 },
    );
    expect([s.objectChoice, s.filter, [...s.expanded]]).toEqual(["Invoice__c", "new", [4]]);
    const t = run(
      { type: "press-chip", filter: "new" },
      { type: "press-chip", filter: "new" },
      { type: "toggle-row", rowNumber: 4 },
      { type: "toggle-row", rowNumber: 4 },
    );
    expect([t.filter, t.expanded.size]).toEqual(["all", 0]);
  });

  it("a new compare resets the overwrite choice and the open rows", () => {
    const s = run(
      { type: "set-overwrite", value: true },
      { type: "toggle-row", rowNumber: 2 },
      { type: "compared", diff: diffOf([row(2, "unchanged")]) },
    );
    expect([s.overwrite, s.expanded.size, s.filter]).toEqual([false, 0, "all"]);
  });
});
