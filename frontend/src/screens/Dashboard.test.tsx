import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { Router } from "wouter";
import { memoryLocation } from "wouter/memory-location";
import { setTransport } from "../bridge";
import { createFakeTransport } from "../bridge/fake-transport";
import { KEYS } from "../stores/defaults";
import { connectionStore } from "../stores/frame";
import { Dashboard, QUICK_ACTIONS_DIMMED_TEXT } from "./Dashboard";

const now = Math.floor(Date.now() / 1000);
const run = (status: string, daysAgo: number, modified: number, inserted: number) => ({
  id: `${status}-${daysAgo}`,
  connection_id: "a",
  query_id: null,
  object_name: "Account",
  source_file_path: null,
  status,
  records_modified: modified,
  records_inserted: inserted,
  records_deleted: 0,
  started_at: now - daysAgo * 86_400,
  completed_at: null,
  error_summary: null,
});

beforeEach(() => {
  localStorage.clear();
  setTransport(
    createFakeTransport({
      list_connections: () => [
        { id: "a", name: "Acme", status: "connected", instance_url: null, client_id: null },
      ],
      list_export_history: () => [
        {
          id: "e1",
          query_id: null,
          connection_id: "a",
          object_name: "Account",
          file_path: "/x.csv",
          format: "csv",
          record_count: 3,
          exported_at: now,
        },
      ],
      list_sync_history: () => [run("running", 0, 1, 0), run("success", 40, 10, 2)],
    }),
  );
});

afterEach(() => {
  cleanup();
  setTransport(null);
  connectionStore.getState().setConnections([]);
});

function renderDashboard() {
  const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  const location = memoryLocation({ path: "/dashboard" });
  render(
    <QueryClientProvider client={client}>
      <Router hook={location.hook} searchHook={location.searchHook}>
        <Dashboard />
      </Router>
    </QueryClientProvider>,
  );
}

describe("the Dashboard", () => {
  it("counts the histories in its tiles and offers the open milestones until dismissed", async () => {
    renderDashboard();
    const figures = screen.getByRole("region", { name: "Figures" });
    await waitFor(() =>
      expect(within(figures).getByText("Records updated").previousSibling?.textContent).toBe("13"),
    );
    expect(within(figures).getByText("Exports (30d)").previousSibling?.textContent).toBe("1");
    // The old run is past the cutoff and the recent one is still running.
    expect(within(figures).getByText("Updates (30d)").previousSibling?.textContent).toBe("0");

    const card = await screen.findByRole("region", { name: "Getting started" });
    expect(within(card).getByText(/2 of 3 complete/)).toBeTruthy();
    expect(
      within(card)
        .getByRole("link", { name: /Run your first query/ })
        .getAttribute("href"),
    ).toBe("/data");
    fireEvent.click(within(card).getByRole("button", { name: "Dismiss getting started" }));
    expect(screen.queryByRole("region", { name: "Getting started" })).toBeNull();
    expect(localStorage.getItem(KEYS.onboardingDismissed)).toBe("true");
    expect(screen.queryByText(QUICK_ACTIONS_DIMMED_TEXT)).toBeNull();
  });

  it("opens Browse data and Update CRM over the sample org, and dims them only while there is no org", async () => {
    for (const connections of [
      [{ id: "demo", name: "Sample Data", status: "connected", instance_url: null, client_id: null }],
      [],
    ]) {
      setTransport(
        createFakeTransport({
          list_connections: () => connections,
          list_export_history: () => [],
          list_sync_history: () => [],
        }),
      );
      renderDashboard();
      if (connections.length > 0) {
        const browse = await screen.findByRole("link", { name: /Browse data/ });
        expect(browse.getAttribute("href")).toBe("/data");
        expect(screen.getByRole("link", { name: /Update CRM/ }).getAttribute("href")).toBe("/update");
        expect(screen.queryByText(QUICK_ACTIONS_DIMMED_TEXT)).toBeNull();
      } else {
        await screen.findByText(QUICK_ACTIONS_DIMMED_TEXT);
        const browse = screen.getByText("Browse data").closest(".quick-action");
        expect(browse?.getAttribute("aria-disabled")).toBe("true");
        expect(browse?.getAttribute("title")).toBe(QUICK_ACTIONS_DIMMED_TEXT);
      }
      cleanup();
    }
  });
});
