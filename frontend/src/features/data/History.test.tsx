import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { cleanup, render, screen } from "@testing-library/react";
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

function renderHistory(runs: SyncHistoryEntry[]) {
  setTransport(
    createFakeTransport({
      list_export_history: () => [],
      list_sync_history: () => runs,
      list_connections: () => [],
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
});
