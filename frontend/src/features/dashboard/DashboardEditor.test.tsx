import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { setTransport } from "../../bridge";
import type { DashboardConfig, PoolFields } from "../../bridge/dashboard";
import { createFakeTransport, type FakeHandler } from "../../bridge/fake-transport";
import { DashboardEditor } from "./DashboardEditor";
import { clearNotices, notices } from "../../lib/notify-recorder";

vi.mock("../../lib/notify", () => import("../../lib/notify-recorder"));

const column = (name: string) => ({ name, sql_type: "VARCHAR", samples: [] });
const FIELDS: PoolFields[] = [
  {
    pool_id: "p1",
    pool_name: "Opportunities pool",
    tables: [
      { name: "opportunities", row_count: 3, columns: [column("Amount"), column("StageName")] },
      { name: "roles", row_count: 1, columns: [column("Role")] },
    ],
  },
  {
    pool_id: "p2",
    pool_name: "Accounts pool",
    tables: [{ name: "accounts", row_count: 2, columns: [column("Name")] }],
  },
];

const SAVED: DashboardConfig = {
  sections: [
    {
      id: "s1",
      title: "Pipeline",
      metrics: [
        {
          kind: "base",
          id: "m1",
          label: "Open value",
          pool_id: "p1",
          table: "opportunities",
          measure: "sum",
          column: "Amount",
          filters: [{ column: "StageName", op: "not_in", value: "Closed Won,Closed Lost" }],
          format: "currency",
        },
      ],
    },
  ],
};

function backEnd(handlers: Record<string, FakeHandler> = {}) {
  const fake = createFakeTransport({
    get_dashboard_config: () => structuredClone(SAVED),
    list_dashboard_fields: () => FIELDS,
    evaluate_dashboard: () => [],
    save_dashboard_config: () => null,
    ...handlers,
  });
  setTransport(fake);
  return fake;
}

function renderEditor() {
  const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  render(
    <QueryClientProvider client={client}>
      <DashboardEditor />
    </QueryClientProvider>,
  );
}

const metric = () => screen.findByRole("group", { name: /^Metric / });
const value = (scope: HTMLElement, label: string) =>
  (within(scope).getByLabelText(label) as HTMLSelectElement).value;
const saveButton = () => screen.getByRole("button", { name: "Save" }) as HTMLButtonElement;

afterEach(() => {
  cleanup();
  setTransport(null);
  clearNotices();
});

describe("the dashboards editor", { timeout: 30_000 }, () => {
  it("shows the saved document, with Save off until something changes", async () => {
    backEnd();
    renderEditor();
    const m = await metric();
    expect((within(m).getByLabelText("Metric label") as HTMLInputElement).value).toBe("Open value");
    expect(value(m, "Pool")).toBe("p1");
    expect(value(m, "Column")).toBe("Amount");
    expect(within(m).getAllByRole("group", { name: /^Filter / })).toHaveLength(1);
    expect(saveButton().disabled).toBe(true);
  });

  it("takes another pool's first table and drops the column and filters when the pool changes", async () => {
    backEnd();
    renderEditor();
    const m = await metric();
    await waitFor(() => expect(within(m).getByRole("option", { name: "Accounts pool" })).toBeTruthy());
    fireEvent.change(within(m).getByLabelText("Pool"), { target: { value: "p2" } });
    expect(value(m, "Table")).toBe("accounts");
    expect(value(m, "Column")).toBe("");
    expect(within(m).queryAllByRole("group", { name: /^Filter / })).toHaveLength(0);
    expect(
      within(within(m).getByLabelText("Column"))
        .getAllByRole("option")
        .map((o) => o.textContent),
    ).toEqual(["- column -", "Name"]);
    expect(saveButton().disabled).toBe(false);
  });

  it("drops the column and filters when the table changes", async () => {
    backEnd();
    renderEditor();
    const m = await metric();
    await waitFor(() => expect(within(m).getByRole("option", { name: "roles" })).toBeTruthy());
    fireEvent.change(within(m).getByLabelText("Table"), { target: { value: "roles" } });
    expect(value(m, "Pool")).toBe("p1");
    expect(value(m, "Column")).toBe("");
    expect(within(m).queryAllByRole("group", { name: /^Filter / })).toHaveLength(0);
  });

  it("keeps an unsaved working copy when Suggest finds nothing", async () => {
    const fake = backEnd({ suggest_dashboard_config: () => ({ sections: [] }) });
    renderEditor();
    const m = await metric();
    fireEvent.change(within(m).getByLabelText("Metric label"), { target: { value: "Edited" } });
    fireEvent.click(screen.getByRole("button", { name: "Suggest" }));
    await waitFor(() =>
      expect(notices.shown).toEqual([
        "No pools with recognisable sales objects yet. Create a data pool first.",
      ]),
    );
    expect((within(await metric()).getByLabelText("Metric label") as HTMLInputElement).value).toBe("Edited");
    expect(saveButton().disabled).toBe(false);
    expect(fake.calls.some((c) => c.name === "save_dashboard_config")).toBe(false);
  });

  it("puts a suggestion in place as unsaved changes and saves the whole working copy", async () => {
    const suggestion: DashboardConfig = {
      sections: [
        {
          id: "p2-accounts",
          title: "Accounts",
          metrics: [
            {
              kind: "base",
              id: "p2-accounts-acct-count",
              label: "Accounts",
              pool_id: "p2",
              table: "accounts",
              measure: "count",
              column: null,
              filters: [],
              format: "number",
            },
          ],
        },
      ],
    };
    const fake = backEnd({ suggest_dashboard_config: () => suggestion });
    renderEditor();
    await metric();
    fireEvent.click(screen.getByRole("button", { name: "Suggest" }));
    // The section's title and its one metric's label.
    await waitFor(() => expect(screen.getAllByDisplayValue("Accounts")).toHaveLength(2));
    expect(notices.shown).toEqual(["Built a starting dashboard - tweak it, then Save."]);
    expect(screen.queryByDisplayValue("Open value")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Add section" }));
    fireEvent.click(saveButton());
    await waitFor(() => expect(saveButton().disabled).toBe(true));
    const saved = fake.calls.filter((c) => c.name === "save_dashboard_config").map((c) => c.args.config);
    expect(saved).toHaveLength(1);
    const sent = saved[0] as DashboardConfig;
    expect(sent.sections[0]).toEqual(suggestion.sections[0]);
    expect(sent.sections[1]).toMatchObject({ title: "New section", metrics: [] });
    expect(sent.sections[1]?.id).toMatch(/^section-[0-9a-z]+-\d+$/);
  });

  it("reports a failed save and keeps the changes", async () => {
    backEnd({
      save_dashboard_config: () => {
        throw { code: "DB_ERROR", message: "couldn't save the dashboard: disk I/O error" };
      },
    });
    renderEditor();
    const m = await metric();
    fireEvent.change(within(m).getByLabelText("Metric label"), { target: { value: "Edited" } });
    fireEvent.click(saveButton());
    await waitFor(() =>
      expect(notices.shown).toEqual([
        "Couldn't save the dashboard: couldn't save the dashboard: disk I/O error",
      ]),
    );
    expect(saveButton().disabled).toBe(false);
    expect(screen.getByDisplayValue("Edited")).toBeTruthy();
  });

  it("shows a document that failed to load, offers nothing to edit or save, and edits it once read", async () => {
    let failing = true;
    const fake = backEnd({
      get_dashboard_config: () => {
        if (failing) throw { code: "DB_ERROR", message: "failed to load dashboard: disk I/O error" };
        return structuredClone(SAVED);
      },
    });
    renderEditor();
    const alert = await screen.findByRole("alert");
    expect(alert.textContent).toContain(
      "Couldn't read the saved dashboard: failed to load dashboard: disk I/O error",
    );
    expect(screen.queryByRole("button", { name: "Add section" })).toBeNull();
    expect(saveButton().disabled).toBe(true);
    expect((screen.getByRole("button", { name: "Suggest" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(saveButton());

    failing = false;
    fireEvent.click(within(alert).getByRole("button", { name: "Try again" }));
    const m = await metric();
    expect(screen.queryByRole("alert")).toBeNull();
    fireEvent.change(within(m).getByLabelText("Metric label"), { target: { value: "Edited" } });
    fireEvent.click(saveButton());
    await waitFor(() => expect(saveButton().disabled).toBe(true));
    const saved = fake.calls.filter((c) => c.name === "save_dashboard_config").map((c) => c.args.config);
    expect(saved).toHaveLength(1);
    expect((saved[0] as DashboardConfig).sections[0]?.metrics[0]).toMatchObject({
      id: "m1",
      label: "Edited",
    });
  });

  it("says it is reading the document and offers nothing to edit until it arrives", async () => {
    backEnd({ get_dashboard_config: () => new Promise(() => {}) });
    renderEditor();
    expect(await screen.findByText("Reading the saved dashboard…")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Add section" })).toBeNull();
    expect(saveButton().disabled).toBe(true);
  });

  it("builds a formula from the base metrics and says so when there are none", async () => {
    backEnd({ get_dashboard_config: () => ({ sections: [{ id: "s", title: "Rates", metrics: [] }] }) });
    renderEditor();
    const section = await screen.findByRole("region", { name: "Section Rates" });
    fireEvent.click(within(section).getByRole("button", { name: "Formula" }));
    const formula = await screen.findByRole("group", { name: "Metric New formula" });
    expect(within(formula).getByText("Add some metrics first to combine them.")).toBeTruthy();
    expect(value(formula, "Format")).toBe("percent");
    fireEvent.click(within(section).getByRole("button", { name: "Metric" }));
    await waitFor(() =>
      expect(within(formula).queryByText("Add some metrics first to combine them.")).toBeNull(),
    );
    const left = within(formula).getByLabelText("Left metric");
    expect(
      within(left)
        .getAllByRole("option")
        .map((o) => o.textContent),
    ).toEqual(["- metric -", "New metric"]);
    const added = screen.getByRole("group", { name: "Metric New metric" });
    expect(value(added, "Pool")).toBe("p1");
    expect(value(added, "Table")).toBe("opportunities");
    expect(within(added).queryByLabelText("Column")).toBeNull();
  });

  it("adds filters with the value box the operation needs", async () => {
    backEnd();
    renderEditor();
    const m = await metric();
    fireEvent.click(within(m).getByRole("button", { name: "+ filter" }));
    const second = within(m).getByRole("group", { name: "Filter 2" });
    expect(within(second).getByLabelText("Filter value").getAttribute("placeholder")).toBe("value");
    fireEvent.change(within(second).getByLabelText("Filter operation"), { target: { value: "in" } });
    expect(within(second).getByLabelText("Filter value").getAttribute("placeholder")).toBe("a, b, c");
    fireEvent.change(within(second).getByLabelText("Filter operation"), { target: { value: "is_empty" } });
    expect(within(second).queryByLabelText("Filter value")).toBeNull();
  });

  it("says how to start without pools", async () => {
    backEnd({ list_dashboard_fields: () => [], get_dashboard_config: () => ({ sections: [] }) });
    renderEditor();
    await screen.findByText(/^You have no data pools yet\. Metrics are computed from pools/);
  });
});
