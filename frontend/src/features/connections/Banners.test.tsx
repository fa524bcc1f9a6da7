import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { setTransport } from "../../bridge";
import { createFakeTransport } from "../../bridge/fake-transport";
import { connectionStore } from "../../stores/frame";
import { DemoBanner } from "./Banners";

vi.mock("../../lib/notify", () => import("../../lib/notify-recorder"));

afterEach(() => {
  cleanup();
  setTransport(null);
  connectionStore.getState().setConnections([]);
});

function renderBanner() {
  connectionStore.getState().setConnections([{ id: "demo", name: "Sample Data", status: "connected" }]);
  const fake = createFakeTransport({ delete_connection: () => null, list_connections: () => [] });
  setTransport(fake);
  render(
    <QueryClientProvider client={new QueryClient({ defaultOptions: { queries: { retry: false } } })}>
      <DemoBanner />
    </QueryClientProvider>,
  );
  return fake;
}

describe("the demo banner", { timeout: 30_000 }, () => {
  it("asks before removing the sample data, naming the user's own work that goes with it", async () => {
    const fake = renderBanner();
    fireEvent.click(screen.getByRole("button", { name: "Remove sample data" }));
    const dialog = await screen.findByRole("dialog", { name: "Remove sample data?" });
    expect(dialog.textContent).toContain("saved queries");
    expect(dialog.textContent).toContain("data pools and history, including the ones you made yourself");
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
});
