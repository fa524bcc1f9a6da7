import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { setTransport } from "../../bridge";
import { createFakeTransport } from "../../bridge/fake-transport";
import { clearNotices, notices } from "../../lib/notify-recorder";
import { connectionStore } from "../../stores/frame";
import { liveSheetStore } from "../../stores/prefs";
import { LIVE_STATUS_KEY } from "../live/hooks";
import { DemoBanner } from "./Banners";

vi.mock("../../lib/notify", () => import("../../lib/notify-recorder"));

afterEach(() => {
  cleanup();
  setTransport(null);
  connectionStore.getState().setConnections([]);
  liveSheetStore.getState().setActive(null);
  clearNotices();
});

const demoSheet = {
  workbook: "Account.xlsx",
  sheet: "Account",
  connection_id: "demo",
  connection_name: "Sample Data",
  object_name: "Account",
  soql: "SELECT Id FROM Account",
  pulled_at: "2026-12-01T00:00:00Z",
  record_count: 12,
  snapshot_id: "snap",
  present: true,
};

function renderBanner(client = new QueryClient({ defaultOptions: { queries: { retry: false } } })) {
  connectionStore.getState().setConnections([{ id: "demo", name: "Sample Data", status: "connected" }]);
  const fake = createFakeTransport({
    delete_connection: () => null,
    list_connections: () => [],
    excel_live_status: () => ({ running: true, workbooks: [], linked: [], saved: [] }),
  });
  setTransport(fake);
  render(
    <QueryClientProvider client={client}>
      <DemoBanner />
    </QueryClientProvider>,
  );
  return fake;
}

describe("the demo banner", { timeout: 30_000 }, () => {
  it("asks before removing the sample data, naming the user's own work that goes with it", async () => {
    const fake = renderBanner();
    const said = screen.getByRole("status").textContent;
    expect(said).toContain("nothing you do with it reaches Salesforce");
    expect(said).toContain("kept on this computer until you remove it");
    fireEvent.click(screen.getByRole("button", { name: "Remove sample data" }));
    const dialog = await screen.findByRole("dialog", { name: "Remove sample data?" });
    expect(dialog.textContent).toContain("saved queries");
    expect(dialog.textContent).toContain(
      "data pools and history, the dashboard tiles and conversations over those pools",
    );
    expect(fake.calls.some((c) => c.name === "delete_connection")).toBe(false);

    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(fake.calls.some((c) => c.name === "delete_connection")).toBe(false);

    fireEvent.click(screen.getByRole("button", { name: "Remove sample data" }));
    fireEvent.click(await screen.findByRole("button", { name: "Remove" }));
    await waitFor(() =>
      expect(fake.calls.find((c) => c.name === "delete_connection")?.args).toEqual({ id: "demo" }),
    );
  });

  it("says what the removal took and lets go of the live sheet pulled from the sample org", async () => {
    const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
    client.setQueryData(LIVE_STATUS_KEY, { running: true, workbooks: [], linked: [demoSheet], saved: [] });
    liveSheetStore.getState().setActive({ workbook: "Account.xlsx", sheet: "Account" });
    renderBanner(client);
    fireEvent.click(screen.getByRole("button", { name: "Remove sample data" }));
    fireEvent.click(await screen.findByRole("button", { name: "Remove" }));
    await waitFor(() =>
      expect(notices.successes).toContain(
        "Sample data removed, with its saved queries, data pools, history and the dashboard tiles over them",
      ),
    );
    expect(notices.successes).not.toContain("Connection deleted");
    expect(liveSheetStore.getState().active).toBeNull();
  });
});
