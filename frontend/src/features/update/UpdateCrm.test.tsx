import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { Router } from "wouter";
import { memoryLocation } from "wouter/memory-location";
import { setTransport, type Args } from "../../bridge";
import { createFakeTransport, type FakeTransport } from "../../bridge/fake-transport";
import type { DiffResult, ImportedFile } from "../../bridge/sync";
import { connectionStore } from "../../stores/frame";
import { dateFormatStore } from "../../stores/prefs";
import { diffOf, row, syncResult } from "./test-fixtures";
import { UpdateCrm } from "./UpdateCrm";

const conn = (id: string, name: string, status = "connected") => ({
  id,
  name,
  status,
  instance_url: null,
  client_id: null,
});

const imported = (path: string, objectName: string | null = "Account"): ImportedFile => ({
  metadata: objectName
    ? {
        connection_name: "Acme",
        object_name: objectName,
        soql: "SELECT Id FROM Account",
        exported_at: 1,
        record_count: 3,
        field_types: {},
      }
    : null,
  columns: ["Id", "Name"],
  rows: [],
  row_count: 3,
  format: "xlsx",
  file_path: path,
});

let fake: FakeTransport;
let review: (args: Args) => DiffResult;

beforeEach(() => {
  dateFormatStore.setState({ choice: "us" });
  review = (args) => ({
    ...diffOf([row(2, "modified"), row(3, "new"), row(4, "unchanged")]),
    connection_id: args.connectionId as string,
  });
  fake = createFakeTransport({
    list_connections: () => [conn("a", "Acme"), conn("b", "Beta")],
    list_sobjects: () => [
      { name: "Account", label: "Account", queryable: true },
      { name: "Invoice__c", label: "Invoice", queryable: true },
    ],
    read_import_file: (args) => imported(args.filePath as string),
    compute_sync_diff: (args) => review(args),
    execute_sync: () =>
      syncResult(
        [
          {
            row_number: 2,
            operation: "update",
            id: "0012",
            success: true,
            error_message: null,
            error_code: null,
          },
          {
            row_number: 3,
            operation: "insert",
            id: "001NEW",
            success: true,
            error_message: null,
            error_code: null,
          },
        ],
        {
          history_error:
            "The changes were sent to Salesforce, but the sync history could not be saved: disk I/O error",
        },
      ),
  });
  setTransport(fake);
});

afterEach(() => {
  cleanup();
  setTransport(null);
  connectionStore.getState().setConnections([]);
  sessionStorage.clear();
});

function renderAt(path = "/update") {
  const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  const location = memoryLocation({ path });
  render(
    <QueryClientProvider client={client}>
      <Router hook={location.hook} searchHook={location.searchHook}>
        <UpdateCrm />
      </Router>
    </QueryClientProvider>,
  );
}

const argsOf = (name: string) => fake.calls.filter((c) => c.name === name).map((c) => c.args);
const drop = (paths: string[]) =>
  act(() => fake.emit("shell:drag-drop", { paths, position: { x: 1, y: 1 } }));

async function openFile(path = "/tmp/accounts.xlsx") {
  renderAt();
  await waitFor(() =>
    expect((screen.getByRole("button", { name: "Choose file…" }) as HTMLButtonElement).disabled).toBe(false),
  );
  drop([path]);
  await screen.findByText("accounts.xlsx");
}

async function compare() {
  const button = screen.getByRole("button", { name: "Compare with Salesforce" }) as HTMLButtonElement;
  await waitFor(() => expect(button.disabled).toBe(false));
  fireEvent.click(button);
  await screen.findByRole("button", { name: "Apply changes" });
}

describe("the Update CRM screen", { timeout: 30_000 }, () => {
  it("reads the one dropped spreadsheet, in any case, with the date format, and compares it", async () => {
    renderAt();
    await screen.findByText("Drop an exported file here, or click to pick");
    act(() => fake.emit("shell:drag-enter", { paths: [], position: { x: 0, y: 0 } }));
    expect(screen.getByText("Drop your file to begin")).toBeTruthy();
    drop(["/tmp/old.xls"]);
    expect(screen.getByText("Drop an exported file here, or click to pick")).toBeTruthy();
    await waitFor(() =>
      expect((screen.getByRole("button", { name: "Choose file…" }) as HTMLButtonElement).disabled).toBe(
        false,
      ),
    );
    drop(["/tmp/notes.txt", "/tmp/Report.XLSX", "/tmp/other.csv"]);
    await screen.findByText("Report.XLSX");
    expect(argsOf("read_import_file")).toEqual([{ filePath: "/tmp/Report.XLSX", dateLocale: "us" }]);
    expect(screen.getByText(/· 3 rows · 2 columns · xlsx/)).toBeTruthy();
    expect(screen.getByText('Click "Compare with Salesforce" to preview the changes')).toBeTruthy();

    // The review no longer hears drops.
    drop(["/tmp/second.csv"]);
    await compare();
    expect(argsOf("read_import_file")).toHaveLength(1);
    expect(argsOf("compute_sync_diff")).toEqual([
      { filePath: "/tmp/Report.XLSX", connectionId: "a", objectName: "Account", dateLocale: "us" },
    ]);
    expect(screen.getByRole("button", { name: "Modified: 1" }).getAttribute("aria-pressed")).toBe("true");
    expect(screen.getByText("1 of 3 rows shown")).toBeTruthy();
    expect(screen.queryByRole("button", { name: /Errors/ })).toBeNull();
  });

  it("comes back after a reload to the file, its object and org and a fresh compare; a cleared file does not", async () => {
    await openFile();
    fireEvent.change(screen.getByLabelText("Connection"), { target: { value: "b" } });
    await compare();
    expect(argsOf("compute_sync_diff")).toHaveLength(1);
    // A reload: the page starts again in this tab.
    cleanup();
    fake.calls.length = 0;
    renderAt();
    await screen.findByRole("button", { name: "Apply changes" });
    expect(screen.getByText("accounts.xlsx")).toBeTruthy();
    expect(argsOf("read_import_file")).toEqual([{ filePath: "/tmp/accounts.xlsx", dateLocale: "us" }]);
    expect(argsOf("compute_sync_diff")).toEqual([
      { filePath: "/tmp/accounts.xlsx", connectionId: "b", objectName: "Account", dateLocale: "us" },
    ]);
    expect((screen.getByLabelText("Connection") as HTMLSelectElement).value).toBe("b");

    fireEvent.click(screen.getByRole("button", { name: /Clear/ }));
    await screen.findByText("Drop an exported file here, or click to pick");
    cleanup();
    fake.calls.length = 0;
    renderAt();
    await screen.findByText("Drop an exported file here, or click to pick");
    expect(argsOf("read_import_file")).toEqual([]);
  });

  it("picks one spreadsheet with the open dialog, and does nothing when it is cancelled", async () => {
    const answers: (string | null)[] = [null, "/tmp/picked.csv"];
    fake.handle("plugin:dialog.open", () => answers.shift() ?? null);
    renderAt();
    const choose = screen.getByRole("button", { name: "Choose file…" }) as HTMLButtonElement;
    await waitFor(() => expect(choose.disabled).toBe(false));
    fireEvent.click(choose);
    await waitFor(() => expect(argsOf("plugin:dialog.open")).toHaveLength(1));
    expect(argsOf("plugin:dialog.open")[0]).toEqual({
      directory: false,
      filters: [{ name: "Spreadsheet", extensions: ["xlsx", "csv"] }],
      multiple: false,
    });
    expect(argsOf("read_import_file")).toHaveLength(0);
    fireEvent.click(choose);
    await screen.findByText("picked.csv");
    expect(argsOf("read_import_file")).toEqual([{ filePath: "/tmp/picked.csv", dateLocale: "us" }]);
  });

  it("opens a review of error rows on the Errors filter and returns to all from the active chip", async () => {
    review = () => diffOf([row(2, "error"), row(3, "error"), row(4, "unchanged")]);
    await openFile();
    await compare();
    const errors = screen.getByRole("button", { name: "Errors: 2" });
    expect(errors.getAttribute("aria-pressed")).toBe("true");
    expect(screen.getByText("2 of 3 rows shown")).toBeTruthy();
    expect(screen.getByText("Nothing to apply - 2 rows with errors, the others unchanged")).toBeTruthy();
    expect((screen.getByRole("button", { name: "Apply changes" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(errors);
    expect(screen.getByText("3 of 3 rows shown")).toBeTruthy();
  });

  it("never calls a review of nothing but missing records unchanged", async () => {
    review = () =>
      diffOf([
        row(2, "error", { error: "Record not found in Salesforce" }),
        row(3, "error", { error: "Record not found in Salesforce" }),
      ]);
    await openFile();
    await compare();
    expect(screen.getByText("Nothing to apply - every row has an error")).toBeTruthy();
    expect(screen.queryByText(/all rows are unchanged/)).toBeNull();
    expect((screen.getByRole("button", { name: "Apply changes" }) as HTMLButtonElement).disabled).toBe(true);
  });

  it("shows the review's notices about the file and leaves their columns out of the read-only ones", async () => {
    review = () =>
      diffOf([row(2, "error", { error: "This Id is an Account record, not Opportunity" })], {
        skipped_fields: ["Industry", "Formula__c"],
        absent_fields: ["Industry"],
        notices: [
          "Industry is not an Opportunity field, so its column is ignored",
          "These Ids are Account records, not Opportunity",
        ],
      });
    await openFile();
    await compare();
    expect(screen.getByText("Industry is not an Opportunity field, so its column is ignored")).toBeTruthy();
    expect(screen.getByText("These Ids are Account records, not Opportunity")).toBeTruthy();
    expect(screen.getByText("1 column will be ignored (not updateable): Formula__c")).toBeTruthy();
  });

  it("lists no activity of a held-back conflict row, and lists it once the user overwrites", async () => {
    const conflict = { field: "Name", base_value: "x", salesforce_value: "y", sheet_value: "b" };
    review = () =>
      diffOf([
        row(2, "modified", {
          label: "Held",
          conflicts: [conflict],
          action_values: { "[Quorvel] Note": "Kept" },
        }),
        row(3, "unchanged", { label: "Sent", action_values: { "[Quorvel] Task": "Call back" } }),
      ]);
    await openFile();
    await compare();
    const list = screen.getByRole("region", { name: "Activities to create" });
    expect(within(list).getByText("1 activity will be created:")).toBeTruthy();
    expect(
      within(list)
        .getAllByRole("listitem")
        .map((li) => li.textContent),
    ).toEqual(["Task on Sent: Call back"]);
    expect(screen.getByText("1 feed post / note will be created")).toBeTruthy();

    fireEvent.click(screen.getByLabelText("Overwrite them with my values"));
    const all = screen.getByRole("region", { name: "Activities to create" });
    expect(
      within(all)
        .getAllByRole("listitem")
        .map((li) => li.textContent),
    ).toEqual(["Note on Held: Kept", "Task on Sent: Call back"]);
  });

  it("clears the review when the connection changes, and confirms with the review's own connection", async () => {
    await openFile();
    await compare();
    fireEvent.click(screen.getByRole("button", { name: /Row 2/ }));
    expect(screen.getByText("Current (Salesforce)")).toBeTruthy();

    fireEvent.change(screen.getByLabelText("Connection"), { target: { value: "b" } });
    expect(screen.queryByRole("button", { name: "Apply changes" })).toBeNull();
    expect(screen.queryByText("Current (Salesforce)")).toBeNull();
    expect(screen.getByText('Click "Compare with Salesforce" to preview the changes')).toBeTruthy();

    // Whatever connection is chosen now, the push goes to the one the review was made with.
    review = () => diffOf([row(2, "modified")], { connection_id: "a" });
    await compare();
    expect(argsOf("compute_sync_diff")[1]).toMatchObject({ connectionId: "b" });
    fireEvent.click(screen.getByRole("button", { name: "Apply changes" }));
    const dialog = await screen.findByRole("dialog");
    expect(dialog.textContent).toContain("You're about to write to Account in Acme.");
    expect(dialog.textContent).toContain("if Salesforce rejects some, the others are still saved");
    expect(dialog.textContent).not.toContain("allOrNone");
  });

  it("drops a compare answered after the connection changed", async () => {
    let answer!: (d: DiffResult) => void;
    await openFile();
    fake.handle("compute_sync_diff", () => new Promise<DiffResult>((done) => (answer = done)));
    fireEvent.click(screen.getByRole("button", { name: "Compare with Salesforce" }));
    await screen.findByText("Fetching current state from Salesforce…");
    fireEvent.change(screen.getByLabelText("Connection"), { target: { value: "b" } });
    await act(async () => answer(diffOf([row(2, "modified")])));
    expect(screen.queryByRole("button", { name: "Apply changes" })).toBeNull();
  });

  it("applies the review as received and shows the result with the history warning", async () => {
    await openFile();
    await compare();
    const received = argsOf("compute_sync_diff").length;
    expect(received).toBe(1);
    fireEvent.click(screen.getByRole("button", { name: "Apply changes" }));
    const dialog = await screen.findByRole("dialog");
    expect(within(dialog).getByText("Apply changes to Salesforce?")).toBeTruthy();
    const lines = within(dialog)
      .getAllByRole("listitem")
      .map((li) => li.textContent);
    expect(lines).toEqual([
      "1 new record will be inserted",
      "1 existing record will be updated",
      "1 unchanged row will be skipped",
    ]);
    fireEvent.click(within(dialog).getByRole("button", { name: "Apply 2 changes" }));
    await screen.findByText("All changes applied");
    expect(argsOf("execute_sync")).toEqual([
      {
        diff: { ...diffOf([row(2, "modified"), row(3, "new"), row(4, "unchanged")]), connection_id: "a" },
        sourceFilePath: "/tmp/accounts.xlsx",
        selectedRowNumbers: null,
      },
    ]);
    expect(screen.getByRole("alert").textContent).toBe(
      "The changes were sent to Salesforce, but the sync history could not be saved: disk I/O error",
    );
    expect(screen.getByText("2 of 2 records written to Account · 1 inserted · 1 updated")).toBeTruthy();
    expect(screen.getByText("Every record was written successfully")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Start over" }));
    expect(screen.getByText("Drop an exported file here, or click to pick")).toBeTruthy();
  });

  it("chooses the file's own org, and writes to another only once the user chose it on purpose", async () => {
    const orgs: Record<string, string> = { a: "00DA", b: "00DB" };
    fake.handle("connection_org_id", (args) => ({ org_id: orgs[args.connectionId as string] }));
    fake.handle("read_import_file", (args) => {
      const file = imported(args.filePath as string);
      return { ...file, metadata: { ...file.metadata!, org_id: "00DB" } };
    });
    review = (args) => ({
      ...diffOf([row(2, "modified")]),
      connection_id: args.connectionId as string,
      file_org_id: "00DB",
      compared_org_id: orgs[args.connectionId as string],
    });
    await openFile();
    await waitFor(() => expect((screen.getByLabelText("Connection") as HTMLSelectElement).value).toBe("b"));
    await compare();
    fireEvent.click(screen.getByRole("button", { name: "Apply changes" }));
    let dialog = await screen.findByRole("dialog");
    expect(within(dialog).queryByText(/exported from another Salesforce org/)).toBeNull();
    fireEvent.click(within(dialog).getByRole("button", { name: "Cancel" }));

    // The user compares with the other org: the confirmation says so and waits for the box.
    fireEvent.change(screen.getByLabelText("Connection"), { target: { value: "a" } });
    await compare();
    fireEvent.click(screen.getByRole("button", { name: "Apply changes" }));
    dialog = await screen.findByRole("dialog");
    expect(
      within(dialog).getByText(
        "This file was exported from another Salesforce org than Acme. Its record Ids may name other records there, and its values would overwrite them.",
      ),
    ).toBeTruthy();
    const apply = within(dialog).getByRole("button", { name: "Apply 1 change" }) as HTMLButtonElement;
    expect(apply.disabled).toBe(true);
    fireEvent.click(within(dialog).getByLabelText("Write this file to Acme all the same"));
    expect(apply.disabled).toBe(false);
    fireEvent.click(apply);
    await screen.findByText("All changes applied");
    const sent = argsOf("execute_sync")[0]?.diff as DiffResult;
    expect(sent.connection_id).toBe("a");
    expect(sent.other_org_confirmed).toBe(true);
  });

  it("shows the text of every activity the push will create, long ones cut until asked for whole", async () => {
    const long = `Spoke with the CFO. ${"Budget approved for next year. ".repeat(20)}End.`;
    const many = Array.from({ length: 22 }, (_, k) =>
      row(10 + k, "unchanged", { label: `Co ${k}`, action_values: { "[Quorvel] Task": `Call ${k}` } }),
    );
    review = () =>
      diffOf([
        row(2, "modified", { label: "Acme", action_values: { "[Quorvel] Note": long } }),
        row(3, "new", { label: "Brand New", action_values: { "[Quorvel] Log Call": "Intro call" } }),
        ...many,
      ]);
    await openFile();
    await compare();
    // The summary keeps its own words; the activities come next to it.
    expect(screen.getByText(/· 24 feed posts \/ notes will be created/)).toBeTruthy();
    const list = screen.getByRole("region", { name: "Activities to create" });
    expect(within(list).getByText("24 activities will be created:")).toBeTruthy();
    const items = within(list).getAllByRole("listitem");
    expect(items).toHaveLength(20);
    expect(items[0]!.textContent).toMatch(/^Note on Acme: Spoke with the CFO\. Budget approved/);
    expect(items[0]!.textContent).not.toContain("End.");
    expect(items[1]!.textContent).toBe("Logged call on Brand New (new record): Intro call");

    fireEvent.click(within(items[0]!).getByRole("button", { name: `Show all ${long.length} characters` }));
    expect(items[0]!.textContent).toContain(long);
    fireEvent.click(within(list).getByRole("button", { name: "Show all 24 activities" }));
    const all = within(list).getAllByRole("listitem");
    expect(all).toHaveLength(24);
    expect(all[23]!.textContent).toBe("Task on Co 21: Call 21");
  });

  it("shows what an earlier push of the file made and pushes such a row only once the user ticks it", async () => {
    review = () =>
      diffOf([row(2, "new"), row(3, "new")], {
        ledger_marks: [
          {
            row_number: 2,
            kind: "created",
            message: "created by the push of 2026-03-16 10:30 UTC as 001000000000001AAA",
            sync_id: "s0",
            pushed_at: 1773657000,
            record_id: "001000000000001AAA",
          },
        ],
      });
    await openFile();
    await compare();
    expect(
      screen.getByText("created by the push of 2026-03-16 10:30 UTC as 001000000000001AAA"),
    ).toBeTruthy();
    const anyway = screen.getByRole("checkbox", { name: "Push this row anyway" }) as HTMLInputElement;
    expect(anyway.checked).toBe(false);
    expect(document.querySelector(".apply-summary")?.textContent).toMatch(/^1 row will be written/);
    fireEvent.click(anyway);
    fireEvent.click(screen.getByRole("button", { name: "Apply changes" }));
    const dialog = await screen.findByRole("dialog");
    fireEvent.click(within(dialog).getByRole("button", { name: "Apply 2 changes" }));
    await waitFor(() => expect(argsOf("execute_sync")).toHaveLength(1));
    expect(argsOf("execute_sync")[0]?.selectedRowNumbers).toEqual([2, 3]);
  });

  it("says when a review had no base and applies it only once the user agreed", async () => {
    review = (args) => ({
      ...diffOf([row(2, "modified")]),
      connection_id: args.connectionId as string,
      two_way_reason: "no_base",
    });
    await openFile();
    await compare();
    expect(screen.getByRole("alert").textContent).toContain("Every difference below shows as your edit");
    fireEvent.click(screen.getByRole("button", { name: "Apply changes" }));
    const dialog = await screen.findByRole("dialog");
    const apply = within(dialog).getByRole("button", { name: "Apply 1 change" }) as HTMLButtonElement;
    expect(apply.disabled).toBe(true);
    fireEvent.click(
      within(dialog).getByRole("checkbox", {
        name: "Write the sheet's values over changes others made in Salesforce",
      }),
    );
    fireEvent.click(apply);
    await waitFor(() => expect(argsOf("execute_sync")).toHaveLength(1));
    expect(argsOf("execute_sync")[0]?.diff).toMatchObject({
      two_way_reason: "no_base",
      two_way_confirmed: true,
    });
  });

  it("calls a push that wrote none of the rows it promised a failure, and an empty file a file without rows", async () => {
    // A push that reports nothing for the one new row it was asked to insert.
    review = () => diffOf([row(2, "new")]);
    fake.handle("execute_sync", () => syncResult([]));
    await openFile();
    await compare();
    fireEvent.click(screen.getByRole("button", { name: "Apply changes" }));
    const dialog = await screen.findByRole("dialog");
    expect(within(dialog).getAllByRole("listitem")[0]!.textContent).toBe("1 new record will be inserted");
    fireEvent.click(within(dialog).getByRole("button", { name: "Apply 1 change" }));
    await screen.findByText("Sync failed");
    expect(screen.queryByText("All changes applied")).toBeNull();
    expect(screen.queryByText("Every record was written successfully")).toBeNull();
    expect(screen.getByText("1 row of the review was not written")).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: "Start over" }));
    review = () => diffOf([]);
    fake.handle("read_import_file", (args) => ({
      ...imported(args.filePath as string),
      columns: [],
      row_count: 0,
    }));
    drop(["/tmp/accounts.xlsx"]);
    await screen.findByText("accounts.xlsx");
    await compare();
    expect(screen.getByText("The file has no rows")).toBeTruthy();
    expect(screen.queryByText("Nothing to apply - all rows are unchanged")).toBeNull();
  });

  it("reads the linked live sheet for its org and compares it through the live-sheet command", async () => {
    fake.handle("excel_live_read", () => ({
      ...imported("excel:Pipeline.xlsx/Deals", null),
      format: "xlsx",
    }));
    fake.handle("excel_live_diff", () => diffOf([row(2, "modified")], { connection_id: "b" }));
    renderAt("/update?wb=Pipeline.xlsx&live=Deals&conn=b&object=Opportunity");
    await screen.findByText('Live sheet "Deals" in Pipeline.xlsx');
    expect(argsOf("excel_live_read")).toEqual([
      { workbook: "Pipeline.xlsx", sheet: "Deals", objectName: "Opportunity", connectionName: "Beta" },
    ]);
    expect((screen.getByLabelText("Connection") as HTMLSelectElement).value).toBe("b");
    await compare();
    expect(argsOf("excel_live_diff")).toEqual([
      { workbook: "Pipeline.xlsx", sheet: "Deals", connectionId: "b", objectName: "Opportunity" },
    ]);
  });

  it("says which columns of the file were ignored for a repeated name", async () => {
    fake.handle("read_import_file", (args) => ({
      ...imported(args.filePath as string),
      columns: ["Id", "Phone", "Name", "Phone"],
      ignored_columns: [{ index: 1, name: "Phone", kept_index: 3 }],
    }));
    await openFile();
    expect(screen.getByText("Column 2 (Phone) has the same name as column 4 and was ignored.")).toBeTruthy();
  });

  it("says which sheet of a workbook is compared and that the others are not", async () => {
    const note = 'Only the sheet "Accounts" (Account) is compared; the sheet Opportunities is not.';
    fake.handle("read_import_file", (args) => ({ ...imported(args.filePath as string), notes: [note] }));
    await openFile();
    expect(screen.getByText(note)).toBeTruthy();
  });

  it("asks for the object of a file without metadata before comparing", async () => {
    fake.handle("read_import_file", (args) => imported(args.filePath as string, null));
    await openFile("/tmp/accounts.xlsx");
    expect(
      screen.getByText("No metadata found - you'll need to tell us the object type manually"),
    ).toBeTruthy();
    const button = screen.getByRole("button", { name: "Compare with Salesforce" }) as HTMLButtonElement;
    expect(button.disabled).toBe(true);
    const select = screen.getByLabelText("Object") as HTMLSelectElement;
    await waitFor(() => expect(select.disabled).toBe(false));
    expect([...select.querySelectorAll("optgroup")].map((g) => g.label)).toEqual([
      "Sales Cloud",
      "All other objects",
    ]);
    fireEvent.change(select, { target: { value: "Invoice__c" } });
    await compare();
    expect(argsOf("compute_sync_diff")[0]).toMatchObject({ objectName: "Invoice__c" });
  });

  it("keeps Compare off and shows the reconnect banner while the chosen org's session has lapsed", async () => {
    fake.handle("list_connections", () => [conn("a", "Acme", "error")]);
    await openFile();
    expect(screen.getByText("Your Salesforce session has expired")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Reconnect" })).toBeTruthy();
    expect(
      (screen.getByRole("button", { name: "Compare with Salesforce" }) as HTMLButtonElement).disabled,
    ).toBe(true);
  });

  it("stays on the drop zone when the file cannot be read, and offers nothing without a usable org", async () => {
    fake.handle("read_import_file", () => {
      throw { code: "IO_ERROR", message: "No such file" };
    });
    renderAt();
    await waitFor(() =>
      expect((screen.getByRole("button", { name: "Choose file…" }) as HTMLButtonElement).disabled).toBe(
        false,
      ),
    );
    drop(["/tmp/missing.csv"]);
    await waitFor(() =>
      expect((screen.getByRole("button", { name: "Choose file…" }) as HTMLButtonElement).disabled).toBe(
        false,
      ),
    );
    expect(argsOf("read_import_file")).toHaveLength(1);
    expect(screen.getByText("Drop an exported file here, or click to pick")).toBeTruthy();
    cleanup();
    connectionStore.getState().setConnections([]);
    fake.handle("list_connections", () => [conn("c", "Gone", "disconnected")]);
    renderAt();
    await screen.findByText("No Salesforce org connected - add one in Settings");
    expect((screen.getByRole("button", { name: "Choose file…" }) as HTMLButtonElement).disabled).toBe(true);
  });
});
