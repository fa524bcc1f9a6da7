import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { Router } from "wouter";
import { memoryLocation } from "wouter/memory-location";
import { setTransport } from "../../../bridge";
import { createFakeTransport, type FakeTransport } from "../../../bridge/fake-transport";
import { connectionStore } from "../../../stores/frame";
import { advancedStore } from "../../../stores/prefs";
import { SearchCrm } from "./SearchCrm";
import { savedQuery } from "./test-fixtures";
import { describeField } from "../../../bridge/field-describe-fixture";

const conn = (id: string, name: string) => ({
  id,
  name,
  status: "connected",
  instance_url: null,
  client_id: null,
});
const describeAccount = {
  name: "Account",
  label: "Account",
  label_plural: "Accounts",
  queryable: true,
  fields: ["Id", "Name", "Industry"].map((name) => describeField(name, name === "Id" ? "id" : "string")),
  child_relationships: [],
};

let fake: FakeTransport;

beforeEach(() => {
  window.localStorage.setItem("quorvel.showAdvancedSoql", "true");
  advancedStore.getState().setAdvancedSoqlEnabled(true);
  fake = createFakeTransport({
    list_connections: () => [conn("a", "Acme"), conn("b", "Beta")],
    list_sobjects: () => [{ name: "Account", label: "Account", queryable: true }],
    describe_object: () => describeAccount,
    list_saved_queries: () => [
      savedQuery("s1", "SELECT Id, Name FROM Account WHERE Name = 'Two  blanks'"),
      savedQuery("s2", "SELECT Id FROM Account WHERE Name = 'A' OR Name = 'B'"),
    ],
    execute_query: () => ({
      total_size: 1,
      fetched_count: 1,
      records: [{ Id: "001", Name: "Two  blanks" }],
      columns: ["Id", "Name"],
    }),
  });
  setTransport(fake);
});

afterEach(() => {
  cleanup();
  setTransport(null);
  connectionStore.getState().setConnections([]);
  advancedStore.getState().setAdvancedSoqlEnabled(false);
  window.localStorage.clear();
});

function renderAt(path: string) {
  const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  const location = memoryLocation({ path });
  render(
    <QueryClientProvider client={client}>
      <Router hook={location.hook} searchHook={location.searchHook}>
        <SearchCrm />
      </Router>
    </QueryClientProvider>,
  );
}

const editor = () => screen.getByLabelText("SOQL") as HTMLTextAreaElement;
const runArgs = () => fake.calls.filter((c) => c.name === "execute_query").map((c) => c.args);

describe("the Search CRM screen", { timeout: 30_000 }, () => {
  it("opens a saved query with its text exactly as saved and runs that text", async () => {
    renderAt("/data?q=s1");
    await waitFor(() =>
      expect(editor().value).toBe("SELECT Id, Name FROM Account WHERE Name = 'Two  blanks'"),
    );
    expect(screen.queryByText("SOQL mode")).toBeNull();
    expect(await screen.findByText("Fields")).toBeTruthy();
    fireEvent.click(await screen.findByRole("button", { name: "Run" }));
    await screen.findByText("1 record");
    expect(runArgs()).toEqual([
      {
        connectionId: "a",
        soql: "SELECT Id, Name FROM Account WHERE Name = 'Two  blanks'",
        queryId: "s1",
        columns: ["Id", "Name"],
      },
    ]);
  });

  it("counts a run toward the open saved query only when it runs that query's own text", async () => {
    renderAt("/data?q=s1");
    await waitFor(() => expect(editor().value).toContain("'Two  blanks'"));
    fireEvent.change(editor(), { target: { value: "SELECT Id FROM Contact" } });
    fireEvent.click(screen.getByRole("button", { name: "Run" }));
    await waitFor(() => expect(runArgs()).toHaveLength(1));
    fireEvent.change(editor(), {
      target: { value: "SELECT Id, Name FROM Account WHERE Name = 'Two  blanks' " },
    });
    await screen.findByText("1 record");
    fireEvent.click(screen.getByRole("button", { name: "Run" }));
    await waitFor(() => expect(runArgs()).toHaveLength(2));
    expect(runArgs().map((a) => a.queryId)).toEqual([null, "s1"]);
  });

  it("clears the rows, the text and the open saved query once their org is deleted", async () => {
    renderAt("/data?q=s1");
    fireEvent.click(await screen.findByRole("button", { name: "Run" }));
    await screen.findByText("1 record");
    act(() => connectionStore.getState().removeConnection("a"));
    await waitFor(() => expect(screen.queryByText("1 record")).toBeNull());
    expect(screen.queryByRole("button", { name: /Export/ })).toBeNull();
    expect(editor().value).toBe("");
    expect(screen.getByText("Select an object and fields, then click Run")).toBeTruthy();
  });

  it("opens a query the builder cannot show in SOQL mode and runs it unchanged without columns", async () => {
    renderAt("/data?q=s2");
    await waitFor(() => expect(editor().value).toBe("SELECT Id FROM Account WHERE Name = 'A' OR Name = 'B'"));
    expect(screen.getByText("SOQL mode")).toBeTruthy();
    fireEvent.keyDown(window, { key: "Enter", ctrlKey: true });
    await waitFor(() => expect(runArgs()).toHaveLength(1));
    expect(runArgs()[0]).toMatchObject({
      soql: "SELECT Id FROM Account WHERE Name = 'A' OR Name = 'B'",
      columns: null,
    });
  });

  it("keeps the SOQL text but drops the object and the result when the org changes", async () => {
    renderAt("/data?q=s1");
    fireEvent.click(await screen.findByRole("button", { name: "Run" }));
    await screen.findByText("1 record");
    fireEvent.change(screen.getByLabelText("Connected Salesforce org"), { target: { value: "b" } });
    expect(screen.queryByText("1 record")).toBeNull();
    expect(screen.getByRole("button", { name: /Select object/ })).toBeTruthy();
    expect(editor().value).toContain("'Two  blanks'");
    fireEvent.click(screen.getByRole("button", { name: "Run" }));
    await waitFor(() => expect(runArgs()).toHaveLength(2));
    expect(runArgs()[1]).toMatchObject({ connectionId: "b", queryId: null });
  });

  it("exports typed SOQL under the object it reads, whatever the builder showed", async () => {
    fake.handle("list_saved_queries", () => [
      savedQuery("s3", "SELECT Id, Name FROM Opportunity", "Opportunity"),
    ]);
    fake.handle("plugin:dialog.save", ({ defaultPath }) => `/tmp/${defaultPath as string}`);
    fake.handle("export_query_results", ({ filePath }) => ({
      id: "e1",
      query_id: null,
      connection_id: "a",
      file_path: filePath,
      format: "xlsx",
      record_count: 1,
      exported_at: 1,
    }));
    renderAt("/data?q=s3");
    await waitFor(() => expect(editor().value).toBe("SELECT Id, Name FROM Opportunity"));
    const typed = "select Id, Name from Account where Name = 'from Opportunity'";
    fireEvent.change(editor(), { target: { value: typed } });
    fireEvent.click(screen.getByRole("button", { name: "Run" }));
    await screen.findByText("1 record");
    fireEvent.click(screen.getByRole("button", { name: /Export/ }));
    fireEvent.click(await screen.findByRole("menuitem", { name: /Excel \(\.xlsx\)/ }));
    await waitFor(() => expect(fake.calls.some((c) => c.name === "export_query_results")).toBe(true));
    const save = fake.calls.find((c) => c.name === "plugin:dialog.save")!.args;
    expect(save.defaultPath).toMatch(/^Account_\d{4}-\d{2}-\d{2}\.xlsx$/);
    expect(fake.calls.find((c) => c.name === "export_query_results")!.args).toMatchObject({
      objectName: "Account",
      soql: typed,
    });

    // Saved from SOQL mode, the query keeps the object its text reads as well.
    fake.handle("save_query", (args) => ({
      ...savedQuery("s4", typed),
      name: args.name,
      object_name: args.objectName,
    }));
    fireEvent.click(screen.getByRole("button", { name: "Save as new" }));
    const dialog = await screen.findByRole("dialog");
    fireEvent.change(within(dialog).getByRole("textbox"), { target: { value: "Accounts" } });
    fireEvent.click(within(dialog).getByRole("button", { name: "Save" }));
    await waitFor(() => expect(fake.calls.some((c) => c.name === "save_query")).toBe(true));
    expect(fake.calls.find((c) => c.name === "save_query")!.args).toMatchObject({ objectName: "Account" });
  });

  it("rebuilds the text from the builder once a builder part changes", async () => {
    renderAt("/data?q=s1");
    await screen.findByText("Fields");
    fireEvent.click(await screen.findByRole("checkbox", { name: /Industry/ }));
    expect(editor().value).toBe(
      "SELECT Id, Name, Industry\nFROM Account\nWHERE Name = 'Two  blanks'\nLIMIT 200",
    );
  });
});
