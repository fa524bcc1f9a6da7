import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { Router } from "wouter";
import { memoryLocation } from "wouter/memory-location";
import { setTransport } from "../../bridge";
import type { DashboardConfig, SectionValue } from "../../bridge/dashboard";
import { createFakeTransport, type FakeHandler } from "../../bridge/fake-transport";
import { currencyStore } from "../../stores/prefs";
import { DashboardWidget } from "./DashboardWidget";

const CONFIG: DashboardConfig = {
  sections: [
    {
      id: "s1",
      title: "Opportunities",
      metrics: [
        { kind: "derived", id: "f", label: "Win rate", left: "", op: "divide", right: "", format: "percent" },
      ],
    },
  ],
};

const VALUES: SectionValue[] = [
  {
    id: "s1",
    title: "Opportunities",
    metrics: [
      { id: "a", label: "Open opportunities", format: "number", value: 9, error: null },
      { id: "b", label: "Open pipeline value", format: "currency", value: 1234.5, error: null },
      { id: "c", label: "Win rate", format: "percent", value: 2 / 3, error: null },
      {
        id: "d",
        label: "Margin",
        format: "percent",
        value: null,
        error: "depends on a metric that no longer exists",
      },
      { id: "e", label: "Odd", format: "number", value: null, error: null },
    ],
  },
  {
    id: "s2",
    title: "Accounts",
    metrics: [
      { id: "x", label: "Accounts", format: "number", value: 12, error: null },
      { id: "y", label: "Last close", format: "currency", value: 19783, error: null, text: "2024-03-01" },
      {
        id: "z",
        label: "Last change",
        format: "number",
        value: 1709281800250000,
        error: null,
        text: "2024-03-01T08:30:00.250Z",
      },
    ],
  },
];

function backEnd(handlers: Record<string, FakeHandler> = {}) {
  const fake = createFakeTransport({
    get_dashboard_config: () => CONFIG,
    evaluate_dashboard: () => VALUES,
    ...handlers,
  });
  setTransport(fake);
  return fake;
}

function renderWidget() {
  const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  const location = memoryLocation({ path: "/data", record: true });
  render(
    <QueryClientProvider client={client}>
      <Router hook={location.hook} searchHook={location.searchHook}>
        <DashboardWidget />
      </Router>
    </QueryClientProvider>,
  );
  return location;
}

const tile = (name: string) => screen.getByRole("group", { name });

afterEach(() => {
  cleanup();
  setTransport(null);
  currencyStore.setState({ code: "USD" });
});

describe("the dashboard widget", { timeout: 30_000 }, () => {
  it("shows each section's tiles with their figures, and each failure in its own tile", async () => {
    currencyStore.setState({ code: "USD" });
    backEnd();
    renderWidget();
    await screen.findByRole("group", { name: "Open opportunities" });
    expect(within(tile("Open opportunities")).getByText("9")).toBeTruthy();
    expect(within(tile("Open pipeline value")).getByText(/^\$1.234.50$/)).toBeTruthy();
    expect(within(tile("Win rate")).getByText(/^66.7\s?%$/)).toBeTruthy();
    const problem = within(tile("Margin")).getByText("depends on a metric that no longer exists");
    expect(problem.parentElement?.getAttribute("title")).toBe("depends on a metric that no longer exists");
    expect(within(tile("Odd")).getByText("unavailable")).toBeTruthy();
    const accounts = screen.getByRole("region", { name: "Accounts" });
    expect(within(accounts).getByRole("heading", { name: "Accounts" })).toBeTruthy();
    expect(within(within(accounts).getByRole("group", { name: "Accounts" })).getByText("12")).toBeTruthy();
  });

  it("shows a date or date-time result as its text, not its day or microsecond count", async () => {
    backEnd();
    renderWidget();
    await screen.findByRole("group", { name: "Last close" });
    expect(within(tile("Last close")).getByText("2024-03-01")).toBeTruthy();
    expect(within(tile("Last change")).getByText("2024-03-01T08:30:00.250Z")).toBeTruthy();
    expect(screen.queryByText(/19.?783/)).toBeNull();
  });

  it("reformats money at once when the display currency changes", async () => {
    currencyStore.setState({ code: "USD" });
    backEnd();
    renderWidget();
    await screen.findByRole("group", { name: "Open pipeline value" });
    act(() => currencyStore.getState().setCode(" gbp"));
    expect(within(tile("Open pipeline value")).getByText(/^£1.234.50$/)).toBeTruthy();
    act(() => currencyStore.getState().setCode("XYZ"));
    expect(within(tile("Open pipeline value")).getByText(/^1.234.5$/)).toBeTruthy();
  });

  it("invites to set up a dashboard while no section holds a metric", async () => {
    backEnd({ get_dashboard_config: () => ({ sections: [{ id: "s", title: "Empty", metrics: [] }] }) });
    const location = renderWidget();
    await screen.findByText("No dashboard yet");
    expect(screen.queryByRole("button", { name: "Refresh" })).toBeNull();
    fireEvent.click(screen.getByRole("link", { name: "Set up your dashboard" }));
    expect(location.history?.at(-1)).toBe("/settings?tab=dashboards");
  });

  it("says so when the evaluation fails, and asks again on Refresh", async () => {
    let fail = true;
    const fake = backEnd({
      evaluate_dashboard: () => {
        if (fail) throw { code: "DB_ERROR", message: "dashboard task failed: gone" };
        return VALUES;
      },
    });
    renderWidget();
    await screen.findByText(/^Couldn't compute the dashboard right now\./);
    fail = false;
    fireEvent.click(screen.getByRole("button", { name: "Refresh" }));
    await screen.findByRole("group", { name: "Open opportunities" });
    expect(fake.calls.filter((c) => c.name === "evaluate_dashboard")).toHaveLength(2);
    expect(screen.getByRole("link", { name: "Edit" }).getAttribute("href")).toContain(
      "/settings?tab=dashboards",
    );
  });
});
