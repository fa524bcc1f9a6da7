import { QueryClient } from "@tanstack/react-query";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setTransport } from "../../bridge";
import { createFakeTransport, type FakeTransport } from "../../bridge/fake-transport";
import { diffOf, row, syncResult } from "../update/test-fixtures";
import { SESSION_EXPIRED_TEXT } from "../../ui/failure";
import { applyAction, compareAction, readFileAction } from "./actions";

const notifications = vi.hoisted(() => ({ error: vi.fn(), warning: vi.fn(), lasting: vi.fn() }));
vi.mock("../../lib/notify", () => ({
  notify: { success: vi.fn(), info: vi.fn(), error: notifications.error, warning: notifications.warning },
  showErrorNotification: notifications.lasting,
}));

let fake: FakeTransport;
let client: QueryClient;
const inserted = (n: number) => ({
  row_number: n,
  operation: "insert",
  id: `001${n}`,
  success: true,
  error_message: null,
  error_code: null,
});

beforeEach(() => {
  fake = createFakeTransport();
  setTransport(fake);
  client = new QueryClient();
  for (const f of Object.values(notifications)) f.mockReset();
});

afterEach(() => setTransport(null));

describe("the compare and apply actions", () => {
  it("compares a live sheet through the live-sheet command with its workbook and sheet", async () => {
    const diff = diffOf([row(2, "modified")]);
    fake.handle("excel_live_diff", () => diff);
    await expect(compareAction("excel:Pipeline/Q3.xlsx/Deals", "a", "", "iso", client)).resolves.toEqual(
      diff,
    );
    expect(fake.calls).toEqual([
      {
        name: "excel_live_diff",
        args: { workbook: "Pipeline/Q3.xlsx", sheet: "Deals", connectionId: "a", objectName: "" },
      },
    ]);
  });

  it("marks the connections stale and says so plainly when the session expired; other failures stay 20 seconds", async () => {
    const stale = vi.spyOn(client, "invalidateQueries");
    fake.handle("compute_sync_diff", () => {
      throw { code: "SESSION_EXPIRED", message: "Salesforce has signed out this org." };
    });
    fake.handle("execute_sync", () => {
      throw { code: "API_ERROR", message: "Bad request" };
    });
    await expect(compareAction("/tmp/a.csv", "a", "Account", "us", client)).resolves.toBeNull();
    expect(stale).toHaveBeenCalledWith({ queryKey: ["connections"] });
    expect(notifications.error).toHaveBeenCalledWith(SESSION_EXPIRED_TEXT);
    await expect(applyAction(diffOf([]), "/tmp/a.csv", null, client)).resolves.toBeNull();
    expect(notifications.lasting).toHaveBeenCalledWith("Sync failed: Bad request", "Sync failed");
    fake.handle("read_import_file", () => {
      throw "Command read_import_file not found";
    });
    await expect(readFileAction("/tmp/a.csv", "iso")).resolves.toBeNull();
    expect(notifications.lasting).toHaveBeenCalledWith(
      "Failed to read file: Command read_import_file not found",
      "Failed to read file",
    );
  });

  it("writes new ids back into a live sheet and warns by the successful inserts when that fails", async () => {
    const diff = diffOf([row(2, "new"), row(3, "new"), row(4, "new")]);
    const failedInsert = { ...inserted(4), success: false, id: null };
    const result = syncResult([inserted(2), inserted(3), failedInsert]);
    fake.handle("execute_sync", () => result);
    fake.handle("excel_live_rebase", () => {
      throw "Excel is not running";
    });
    await expect(applyAction(diff, "excel:Book.xlsx/Sheet1", null, client)).resolves.toEqual(result);
    expect(fake.calls[1]).toEqual({
      name: "excel_live_rebase",
      args: { workbook: "Book.xlsx", sheet: "Sheet1", diff, result },
    });
    expect(notifications.warning).toHaveBeenCalledWith(
      "2 new records were created in Salesforce, but Quorvel could not write the new Ids back into the sheet. Delete those rows from the sheet, or Apply will create them again.",
      15_000,
    );

    notifications.warning.mockReset();
    fake.handle("excel_live_rebase", () => ({ idsMissing: 0 }));
    await applyAction(diff, "excel:Book.xlsx/Sheet1", null, client);
    expect(notifications.warning).not.toHaveBeenCalled();
    await applyAction(diff, "/tmp/book.xlsx", null, client);
    expect(fake.calls.filter((c) => c.name === "excel_live_rebase")).toHaveLength(2);
  });
});
