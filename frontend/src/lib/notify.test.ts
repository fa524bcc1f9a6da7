import { toast } from "sonner";
import { afterEach, describe, expect, it, vi } from "vitest";
import { setTransport } from "../bridge";
import { createFakeTransport } from "../bridge/fake-transport";
import { clearFailureOf, notify, showErrorNotification } from "./notify";

afterEach(() => {
  setTransport(null);
  vi.restoreAllMocks();
});

describe("error notifications", () => {
  it("write each error shown into the diagnostics log, and nothing else shown", async () => {
    const fake = createFakeTransport({ log_frontend_error: () => null });
    setTransport(fake);
    showErrorNotification("Query failed: INVALID_FIELD: No such column 'Nme'");
    notify.error("Couldn't copy");
    notify.success("Query saved");
    notify.warning("Half done");
    await Promise.resolve();
    expect(fake.calls.filter((c) => c.name === "log_frontend_error").map((c) => c.args)).toEqual([
      { kind: "SHOWN_ERROR", message: "Query failed: INVALID_FIELD: No such column 'Nme'" },
      { kind: "SHOWN_ERROR", message: "Couldn't copy" },
    ]);
  });

  it("still shows the error when the log cannot be written", () => {
    setTransport(
      createFakeTransport({
        log_frontend_error: () => {
          throw { code: "IO_ERROR", message: "read-only" };
        },
      }),
    );
    const shown = vi.spyOn(toast, "error");
    expect(() => showErrorNotification("Export failed: disk full")).not.toThrow();
    expect(shown).toHaveBeenCalledWith("Export failed: disk full", expect.anything());
  });

  it("keep one error per action, which the action's next success takes away", () => {
    setTransport(createFakeTransport({ log_frontend_error: () => null }));
    const shown = vi.spyOn(toast, "error");
    const dismissed = vi.spyOn(toast, "dismiss");
    showErrorNotification(
      "Query failed: INVALID_TYPE: sObject type 'Nope' is not supported.",
      "Query failed",
    );
    showErrorNotification("Query failed: INVALID_FIELD: No such column 'Foo'", "Query failed");
    showErrorNotification("Export failed: disk full", "Export failed");
    const ids = shown.mock.calls.map(([, options]) => (options as { id?: string }).id);
    // The second error of a query takes the first one's place; the export's stands apart.
    expect(ids[0]).toBe(ids[1]);
    expect(ids[2]).not.toBe(ids[0]);
    clearFailureOf("Query failed");
    expect(dismissed).toHaveBeenCalledTimes(1);
    expect(dismissed).toHaveBeenCalledWith(ids[0]);
  });
});
