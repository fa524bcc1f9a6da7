import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { setTransport } from "../../bridge";
import { createFakeTransport } from "../../bridge/fake-transport";
import type { SyncHistoryEntry } from "../../bridge/sync";
import { History } from "./History";

afterEach(() => {
  cleanup();
  setTransport(null);
});

const run = (more: Partial<SyncHistoryEntry>): SyncHistoryEntry => ({
  id: "s1",
  connection_id: null,
  object_name: "Account",
  source_file_path: "/data/accounts.csv",
  status: "success",
  records_modified: 0,
  records_inserted: 0,
  started_at: 1_700_000_000,
  error_summary: null,
  ...more,
});

function renderHistory(runs: SyncHistoryEntry[], more: Parameters<typeof createFakeTransport>[0] = {}) {
  setTransport(
    createFakeTransport({
      list_export_history: () => [],
      list_sync_history: () => runs,
      list_connections: () => [],
      list_unsettled_syncs: () => [],
      ...more,
    }),
  );
  const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  render(
    <QueryClientProvider client={client}>
      <History />
    </QueryClientProvider>,
  );
}

describe("the History tab", { timeout: 30_000 }, () => {
  it("shows a push cut short with what Salesforce confirmed and what it may have written", async () => {
    const summary =
      "100 records were not confirmed by Salesforce: no answer from Salesforce had come when the run was last saved - it may have written them";
    renderHistory([
      run({ status: "interrupted", records_inserted: 300, records_modified: 1200, error_summary: summary }),
    ]);
    const badge = await screen.findByText("interrupted");
    expect(badge.className).toContain("badge-warning");
    expect(screen.getByText(/300 inserted, 1,200 modified/)).toBeTruthy();
    expect(screen.getByText(summary)).toBeTruthy();
  });

  it("offers to look at a run with records not confirmed again, or to set them aside", async () => {
    const asked: string[] = [];
    let unsettled = [{ sync_id: "s1", not_confirmed: 2 }];
    renderHistory([run({ status: "failed", error_summary: "2 records were not confirmed by Salesforce" })], {
      list_unsettled_syncs: () => unsettled,
      recheck_sync: (args) => {
        asked.push(`recheck ${String(args.syncId)}`);
        return { made: 1, not_made: 0, not_confirmed: 1, set_aside: 0 };
      },
      set_aside_sync: (args) => {
        asked.push(`set aside ${String(args.syncId)}`);
        unsettled = [];
        return { made: 0, not_made: 0, not_confirmed: 0, set_aside: 1 };
      },
    });
    expect(
      await screen.findByText("2 records not confirmed by Salesforce: the answer to the push was lost."),
    ).toBeTruthy();
    // Each action says what it does before it is chosen.
    expect(screen.getByRole("button", { name: "Look again" }).title).toContain("nothing is sent or changed");
    expect(screen.getByRole("button", { name: "Set aside" }).title).toContain(
      "offers their rows as new again",
    );
    fireEvent.click(screen.getByRole("button", { name: "Look again" }));
    expect(
      await screen.findByText("1 record found in Salesforce, 1 record still not confirmed."),
    ).toBeTruthy();
    // Setting aside asks first, saying the rows will be offered as new again.
    fireEvent.click(screen.getByRole("button", { name: "Set aside" }));
    const dialog = await screen.findByRole("dialog");
    expect(dialog.textContent).toContain("the next review of the file offers them as new again");
    expect(asked).toEqual(["recheck s1"]);
    fireEvent.click(within(dialog).getByRole("button", { name: "Set aside" }));
    await waitFor(() => expect(screen.queryByRole("button", { name: "Look again" })).toBeNull());
    expect(asked).toEqual(["recheck s1", "set aside s1"]);
  });

  it("keeps telling what the last look found once the run is settled", async () => {
    renderHistory([
      run({
        status: "success",
        records_inserted: 1,
        last_look: {
          looked_at: Math.floor(Date.now() / 1000),
          made: 1,
          not_made: 0,
          not_confirmed: 0,
          error: null,
        },
      }),
      run({
        id: "s2",
        status: "failed",
        last_look: {
          looked_at: Math.floor(Date.now() / 1000),
          made: 0,
          not_made: 0,
          not_confirmed: 1,
          error:
            "looking in Salesforce failed: SOQL failed (503 Service Unavailable): Salesforce is unavailable",
        },
      }),
    ]);
    expect(await screen.findByText("Looked again just now: 1 record found in Salesforce.")).toBeTruthy();
    expect(
      screen.getByText(
        "Looked again just now: 1 record still not confirmed. Looking in Salesforce failed: SOQL failed (503 Service Unavailable): Salesforce is unavailable.",
      ),
    ).toBeTruthy();
  });
});
