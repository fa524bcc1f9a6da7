import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Router } from "wouter";
import { memoryLocation } from "wouter/memory-location";
import { setTransport } from "../../../bridge";
import { createFakeTransport, type FakeHandler, type FakeTransport } from "../../../bridge/fake-transport";
import { connectionStore } from "../../../stores/frame";
import { advancedStore } from "../../../stores/prefs";
import { SearchCrm } from "./SearchCrm";
import { savedQuery } from "./test-fixtures";
import { describeField } from "../../../bridge/field-describe-fixture";
import { clearNotices, notices } from "../../../lib/notify-recorder";

vi.mock("../../../lib/notify", () => import("../../../lib/notify-recorder"));

const field = (name: string) => describeField(name, name === "Id" ? "id" : "string");

const describeOf = (name: string) => ({
  name,
  label: name,
  label_plural: `${name}s`,
  queryable: true,
  fields: ["Id", "Name"].map(field),
  child_relationships:
    name === "Account"
      ? [
          { child_sobject: "Opportunity", field: "AccountId", relationship_name: "Opportunities" },
          { child_sobject: "AccountHistory", field: "AccountId", relationship_name: "Histories" },
        ]
      : [],
});

const SOQL = "SELECT Id, Name FROM Account";
let fake: FakeTransport;

function backEnd(create: FakeHandler) {
  fake = createFakeTransport({
    list_connections: () => [
      { id: "a", name: "Acme", status: "connected", instance_url: null, client_id: null },
    ],
    list_sobjects: () => [{ name: "Account", label: "Account", queryable: true }],
    describe_object: ({ objectName }) => describeOf(objectName as string),
    list_saved_queries: () => [savedQuery("s1", SOQL)],
    list_data_pools: () => [],
    execute_query: () => ({
      total_size: 1,
      fetched_count: 1,
      records: [{ Id: "001", Name: "A" }],
      columns: ["Id"],
    }),
    create_relational_data_pool: create,
  });
  setTransport(fake);
}

function renderSearch(onPoolSaved = vi.fn(), path = "/data?q=s1") {
  const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  const location = memoryLocation({ path, record: true });
  render(
    <QueryClientProvider client={client}>
      <Router hook={location.hook} searchHook={location.searchHook}>
        <SearchCrm onPoolSaved={onPoolSaved} />
      </Router>
    </QueryClientProvider>,
  );
  return { location, onPoolSaved };
}

async function openPoolDialog() {
  fireEvent.click(await screen.findByRole("button", { name: "Run" }));
  await screen.findByText("1 record");
  fireEvent.click(screen.getByRole("button", { name: "Save as Data Pool" }));
  return screen.findByRole("dialog", { name: "Save as Data Pool" });
}

const createArgs = () =>
  fake.calls.filter((c) => c.name === "create_relational_data_pool").map((c) => c.args);

beforeEach(() => {
  clearNotices();
});

afterEach(() => {
  cleanup();
  setTransport(null);
  connectionStore.getState().setConnections([]);
  advancedStore.getState().setAdvancedSoqlEnabled(false);
  window.localStorage.clear();
});

describe("saving the results as a data pool", { timeout: 30_000 }, () => {
  it("says why it cannot save when the query names no object", async () => {
    backEnd(() => null);
    window.localStorage.setItem("quorvel.showAdvancedSoql", "true");
    advancedStore.getState().setAdvancedSoqlEnabled(true);
    renderSearch();
    fireEvent.click(await screen.findByRole("button", { name: "Run" }));
    await screen.findByText("1 record");
    fireEvent.change(screen.getByLabelText("SOQL"), { target: { value: "SELECT Id, Name" } });
    fireEvent.click(screen.getByRole("button", { name: "Save as Data Pool" }));
    expect(notices.shown).toEqual([
      "A data pool is built from one object's records, and this query names none. Choose an object, or write the query with FROM and the object's name.",
    ]);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("names the anchor's records in their plural, whatever the object's name ends with", async () => {
    backEnd(() => null);
    fake.handle("list_saved_queries", () => [
      savedQuery("s2", "SELECT Id, Name FROM Opportunity", "Opportunity"),
    ]);
    fake.handle("list_sobjects", () => [{ name: "Opportunity", label: "Opportunity", queryable: true }]);
    renderSearch(vi.fn(), "/data?q=s2");
    const dialog = await openPoolDialog();
    expect(dialog.textContent).toContain("only for the opportunities it returns");
    expect(dialog.textContent).toContain("pulled in for the opportunities above");
    expect(dialog.textContent).not.toContain("opportunitys");
  });

  it("saves the query alone under the anchor's plural and moves to the Data Pools tab", async () => {
    backEnd(({ name }) => ({ id: "p1", name, row_count: 12 }));
    const { location, onPoolSaved } = renderSearch();
    const dialog = await openPoolDialog();
    await within(dialog).findByText("Opportunity");
    expect(within(dialog).queryByText("AccountHistory")).toBeNull();
    expect(within(dialog).getByText(SOQL)).toBeTruthy();
    expect((within(dialog).getByLabelText("Pool name") as HTMLInputElement).placeholder).toBe("Accounts");
    fireEvent.click(within(dialog).getByRole("button", { name: "Save data pool" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(createArgs()).toEqual([
      {
        connectionId: "a",
        name: "Accounts",
        definition: { anchor_object: "Account", anchor_soql: SOQL, related: [] },
      },
    ]);
    expect(notices.shown).toEqual(['Saved "Accounts" - 12 rows across related objects']);
    expect(location.history.at(-1)).toBe("/data?tab=pools&q=s1");
    expect(onPoolSaved).toHaveBeenCalledTimes(1);
  });

  it("shows each related object and field by its label, with its API name beside it", async () => {
    backEnd(({ name }) => ({ id: "p1", name, row_count: 40 }));
    fake.handle("list_sobjects", () => [
      { name: "Account", label: "Account", queryable: true },
      { name: "Opportunity", label: "Deal", queryable: true },
    ]);
    fake.handle("describe_object", ({ objectName }) =>
      objectName === "Opportunity"
        ? {
            ...describeOf("Opportunity"),
            fields: [field("Id"), describeField("StageName", "picklist", { label: "Stage" })],
          }
        : describeOf(objectName as string),
    );
    renderSearch();
    const dialog = await openPoolDialog();
    const row = (await within(dialog).findByText("Deal")).closest(".related-row") as HTMLElement;
    expect(within(row).getByText("Opportunity").className).toContain("mono");
    fireEvent.click(within(row).getByRole("checkbox"));
    const stage = await within(row).findByText("Stage");
    expect(stage.closest("label")?.textContent).toBe("StageStageName");
  });

  it("sends the ticked objects with their default fields and the '+ related' name", async () => {
    backEnd(({ name }) => ({ id: "p1", name, row_count: 40 }));
    renderSearch();
    const dialog = await openPoolDialog();
    fireEvent.click(await within(dialog).findByRole("checkbox", { name: /^Opportunity via/ }));
    expect((within(dialog).getByLabelText("Pool name") as HTMLInputElement).placeholder).toBe(
      "Accounts + related",
    );
    fireEvent.click(within(dialog).getByRole("button", { name: "Save data pool" }));
    await waitFor(() => expect(createArgs()).toHaveLength(1));
    expect(createArgs()[0]).toEqual({
      connectionId: "a",
      name: "Accounts + related",
      definition: {
        anchor_object: "Account",
        anchor_soql: SOQL,
        related: [
          {
            object_name: "Opportunity",
            parent_field: "AccountId",
            fields: ["Id", "Name", "StageName", "Amount", "CloseDate", "NextStep"],
          },
        ],
      },
    });
  });

  it("anchors a pool saved from typed SOQL on the SOQL's own object, not the builder's", async () => {
    backEnd(({ name }) => ({ id: "p1", name, row_count: 3 }));
    fake.handle("list_saved_queries", () => [
      savedQuery("s1", "SELECT Id, Name FROM Opportunity", "Opportunity"),
    ]);
    // The SOQL editor, where the user types over the builder's text.
    window.localStorage.setItem("quorvel.showAdvancedSoql", "true");
    advancedStore.getState().setAdvancedSoqlEnabled(true);
    renderSearch();
    await waitFor(() =>
      expect((screen.getByLabelText("SOQL") as HTMLTextAreaElement).value).toBe(
        "SELECT Id, Name FROM Opportunity",
      ),
    );
    // The builder showed Opportunity; the user types an Account query over it.
    const typed = "SELECT Id, Name FROM Account WHERE Name LIKE 'A%' OR Name = 'B'";
    fireEvent.change(screen.getByLabelText("SOQL"), { target: { value: typed } });
    const dialog = await openPoolDialog();
    // Account's related objects are offered, and the pool is named and anchored after Account.
    await within(dialog).findByText("Opportunity");
    expect(within(dialog).getByText(typed)).toBeTruthy();
    expect((within(dialog).getByLabelText("Pool name") as HTMLInputElement).placeholder).toBe("Accounts");
    fireEvent.click(within(dialog).getByRole("button", { name: "Save data pool" }));
    await waitFor(() => expect(createArgs()).toHaveLength(1));
    expect(createArgs()[0]).toEqual({
      connectionId: "a",
      name: "Accounts",
      definition: { anchor_object: "Account", anchor_soql: typed, related: [] },
    });
  });

  it("keeps the dialog and its choices open when the build fails", async () => {
    backEnd(() => {
      throw {
        code: "VALIDATION_ERROR",
        message: "The anchor query returned no records - nothing to build from.",
      };
    });
    const { onPoolSaved } = renderSearch();
    const dialog = await openPoolDialog();
    fireEvent.click(await within(dialog).findByRole("checkbox", { name: /^Opportunity via/ }));
    fireEvent.change(within(dialog).getByLabelText("Pool name"), { target: { value: "  Mine " } });
    fireEvent.click(within(dialog).getByRole("button", { name: "Save data pool" }));
    await waitFor(() =>
      expect(notices.shown).toEqual([
        "Couldn't build pool: The anchor query returned no records - nothing to build from.",
      ]),
    );
    expect(createArgs()[0]).toMatchObject({ name: "Mine" });
    expect(screen.getByRole("dialog", { name: "Save as Data Pool" })).toBeTruthy();
    expect(
      (within(dialog).getByRole("checkbox", { name: /^Opportunity via/ }) as HTMLInputElement).checked,
    ).toBe(true);
    expect(onPoolSaved).not.toHaveBeenCalled();
  });
});
