import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Router } from "wouter";
import { memoryLocation } from "wouter/memory-location";
import { setTransport } from "../../bridge";
import { createFakeTransport, type FakeTransport } from "../../bridge/fake-transport";
import type { LiveLinkEntry, ProposedCell } from "../../bridge/live";
import { connectionStore } from "../../stores/frame";
import { liveSheetStore } from "../../stores/prefs";
import { diffOf, row, syncResult } from "../update/test-fixtures";
import { LiveScreen } from "./LiveScreen";
import { HOST_HIDDEN_TEXT, HOST_MISSING_TEXT } from "./model";
import { clearNotices, notices } from "../../lib/notify-recorder";

vi.mock("../../lib/notify", () => import("../../lib/notify-recorder"));

const link = (more: Partial<LiveLinkEntry> = {}): LiveLinkEntry => ({
  workbook: "Deals.xlsx",
  sheet: "Deals",
  connection_id: "c1",
  connection_name: "Acme Org",
  object_name: "Opportunity",
  soql: "SELECT Id, Name FROM Opportunity",
  pulled_at: new Date().toISOString(),
  record_count: 3,
  snapshot_id: "s1",
  present: true,
  ...more,
});

const conflict = { field: "Name", base_value: "a", salesforce_value: "c", sheet_value: "b" };
const review = diffOf(
  [row(2, "modified", { label: "Acme" }), row(3, "modified", { conflicts: [conflict] })],
  {
    object_name: "Opportunity",
  },
);
const cell = (i: number): ProposedCell => ({
  addr: `C${i + 2}`,
  row: i + 2,
  col: 2,
  id: `006${i}`,
  label: `Deal ${i}`,
  field: "StageName",
  old: "Open",
  new: "Closed Lost",
});

let fake: FakeTransport;
const callsOf = (name: string) => fake.calls.filter((c) => c.name === name).map((c) => c.args);

beforeEach(() => {
  clearNotices();
  fake = createFakeTransport({
    list_connections: () => [{ id: "c1", name: "Acme Org", status: "connected" }],
    list_saved_queries: () => [],
    excel_live_status: () => ({
      running: true,
      workbooks: ["Deals.xlsx"],
      linked: [link()],
      saved: ["Deals.xlsx"],
    }),
    excel_live_diff: () => review,
    execute_sync: () =>
      syncResult([
        {
          row_number: 2,
          operation: "update",
          id: "0012",
          success: true,
          error_message: null,
          error_code: null,
        },
      ]),
    excel_live_rebase: () => ({ idsMissing: 0 }),
    excel_live_ask: () => ({
      sql: 'SELECT "Name" FROM deals',
      columns: ["Name"],
      rows: [["Acme"]],
      truncated: false,
      answer: "Acme is the only one.",
      steps: [],
    }),
    excel_live_propose_edit: () => ({
      sql: "SELECT ...",
      changes: Array.from({ length: 250 }, (_, i) => cell(i)),
      records: 250,
      ignored_columns: ["Owner"],
    }),
    excel_live_apply_edit: (args) => ({ written: (args.cells as unknown[]).length - 2, skipped: 2 }),
  });
  setTransport(fake);
  liveSheetStore.getState().setActive({ workbook: "Deals.xlsx", sheet: "Deals" });
});

afterEach(() => {
  cleanup();
  setTransport(null);
  connectionStore.getState().setConnections([]);
  liveSheetStore.getState().setActive(null);
});

function renderScreen() {
  const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  const location = memoryLocation({ path: "/live" });
  render(
    <QueryClientProvider client={client}>
      <Router hook={location.hook} searchHook={location.searchHook}>
        <LiveScreen />
      </Router>
    </QueryClientProvider>,
  );
  return location;
}

describe("the Live sheets screen", { timeout: 30_000 }, () => {
  it("reviews the active sheet, holds a conflict back and applies with the rebase", async () => {
    renderScreen();
    await screen.findByText("Your edits (1)");
    expect(screen.getByText("LibreOffice Calc is open")).toBeTruthy();
    expect(screen.getByText("Conflicts (1)")).toBeTruthy();
    expect(screen.getAllByTitle("This colour marks these cells in LibreOffice Calc")).toHaveLength(2);
    expect(screen.getByText("(was a when opened)")).toBeTruthy();
    expect(screen.getByText("1 record ready to send, 1 held back")).toBeTruthy();
    fireEvent.click(screen.getByRole("checkbox", { name: "Overwrite them with my values" }));
    expect(screen.getByText("2 records ready to send")).toBeTruthy();
    fireEvent.click(screen.getByRole("checkbox", { name: "Overwrite them with my values" }));

    fireEvent.click(screen.getByRole("button", { name: "Apply to Salesforce" }));
    const dialog = await screen.findByRole("dialog");
    expect(dialog.textContent).toContain("You're about to write 1 Opportunity record in Acme Org.");
    fireEvent.click(within(dialog).getByRole("button", { name: "Apply 1 change" }));
    await waitFor(() => expect(notices.successes).toContain("1 record updated in Salesforce"));
    expect(callsOf("execute_sync")[0]).toMatchObject({
      sourceFilePath: "excel:Deals.xlsx/Deals",
      selectedRowNumbers: [2],
    });
    expect(callsOf("excel_live_rebase")[0]).toMatchObject({ workbook: "Deals.xlsx", sheet: "Deals" });
    await waitFor(() => expect(callsOf("excel_live_diff").length).toBeGreaterThanOrEqual(2));
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it.each([
    ["no_base", "Quorvel no longer has this sheet's starting point"],
    ["other_source", "This sheet's starting point was taken from another org or object"],
  ])(
    "says plainly that a review without a base (%s) shows every difference as an edit, and applies only once that is confirmed",
    async (reason, opening) => {
      fake.handle("excel_live_diff", () => ({ ...review, two_way_reason: reason, base_snapshot: null }));
      renderScreen();
      const notice = await screen.findByRole("alert");
      expect(notice.textContent?.startsWith(opening)).toBe(true);
      expect(notice.textContent).toContain("Every difference below shows as your edit");

      fireEvent.click(screen.getByRole("button", { name: "Apply to Salesforce" }));
      const dialog = await screen.findByRole("dialog");
      expect(dialog.textContent).toContain("cannot tell your edits from changes made in Salesforce");
      const apply = within(dialog).getByRole("button", { name: "Apply 1 change" }) as HTMLButtonElement;
      expect(apply.disabled).toBe(true);
      fireEvent.click(apply);
      expect(callsOf("execute_sync")).toEqual([]);
      fireEvent.click(
        within(dialog).getByRole("checkbox", {
          name: "Write the sheet's values over changes others made in Salesforce",
        }),
      );
      fireEvent.click(apply);
      await waitFor(() => expect(callsOf("execute_sync")).toHaveLength(1));
      expect(callsOf("execute_sync")[0]?.diff).toMatchObject({
        two_way_reason: reason,
        two_way_confirmed: true,
      });
    },
  );

  it("sends a three-way review without a confirmation of its own", async () => {
    renderScreen();
    fireEvent.click(await screen.findByRole("button", { name: "Apply to Salesforce" }));
    const dialog = await screen.findByRole("dialog");
    expect(within(dialog).queryByRole("checkbox")).toBeNull();
    expect(screen.queryByRole("alert")).toBeNull();
    fireEvent.click(within(dialog).getByRole("button", { name: "Apply 1 change" }));
    await waitFor(() => expect(callsOf("execute_sync")).toHaveLength(1));
    expect(callsOf("execute_sync")[0]?.diff).not.toHaveProperty("two_way_confirmed");
  });

  it("keeps the dialog open when the session has expired", async () => {
    fake.handle("execute_sync", () => {
      throw { code: "SESSION_EXPIRED", message: "Salesforce has signed out this org." };
    });
    renderScreen();
    fireEvent.click(await screen.findByRole("button", { name: "Apply to Salesforce" }));
    fireEvent.click(
      within(await screen.findByRole("dialog")).getByRole("button", { name: "Apply 1 change" }),
    );
    await waitFor(() =>
      expect(notices.errors).toContain(
        "Your Salesforce session has expired. Reconnect using the banner above.",
      ),
    );
    expect(screen.getByRole("dialog")).toBeTruthy();
  });

  it("asks, proposes, lists 200 of 250 changes and writes with the skipped count", async () => {
    renderScreen();
    const box = await screen.findByPlaceholderText("Ask about these rows");
    fireEvent.change(box, { target: { value: "  Who is there?  " } });
    fireEvent.click(screen.getByRole("button", { name: "Ask" }));
    await screen.findByText("Acme is the only one.");
    expect(callsOf("excel_live_ask")[0]).toEqual({
      workbook: "Deals.xlsx",
      sheet: "Deals",
      question: "Who is there?",
      history: [],
    });
    fireEvent.click(screen.getByRole("button", { name: "Show how this was worked out" }));
    expect(screen.getByText('SELECT "Name" FROM deals')).toBeTruthy();

    fireEvent.click(screen.getByRole("tab", { name: "Edit the sheet" }));
    fireEvent.change(screen.getByPlaceholderText("Describe the change"), { target: { value: "Close them" } });
    fireEvent.click(screen.getByRole("button", { name: "Propose" }));
    await screen.findByText("250 cells in 250 records:");
    expect(screen.getByText("Edit: Close them")).toBeTruthy();
    expect(screen.getByText("and 50 more")).toBeTruthy();
    expect(screen.getByText("Left out (not columns in this sheet): Owner")).toBeTruthy();
    const before = callsOf("excel_live_diff").length;
    fireEvent.click(screen.getByRole("button", { name: "Write to sheet" }));
    await screen.findByText(
      "Written to the sheet: 248 cells. 2 skipped because you changed them since. They are now in Changes, ready to review and apply.",
    );
    expect((callsOf("excel_live_apply_edit")[0]!.cells as unknown[]).length).toBe(250);
    await waitFor(() => expect(callsOf("excel_live_diff").length).toBeGreaterThan(before));
  });

  it("shows the lost notice for a closed but saved workbook, and forgets one that is gone", async () => {
    fake.handle("excel_live_status", () => ({
      running: true,
      workbooks: [],
      linked: [link({ present: false })],
      saved: ["Deals.xlsx"],
    }));
    renderScreen();
    await screen.findByText(
      "Deals is no longer open in LibreOffice Calc. Open it again from Documents › Quorvel to carry on, or open something new.",
    );
    expect(screen.getByRole("heading", { name: "Open in LibreOffice Calc" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Forget this workbook" }));
    expect(liveSheetStore.getState().active).toBeNull();
    expect(localStorage.getItem("quorvel.liveSheet")).toBeNull();
  });

  it("fetches the status again as soon as the window gets the focus or the page is shown again", async () => {
    let visibility: DocumentVisibilityState = "visible";
    const visibilityState = vi.spyOn(document, "visibilityState", "get").mockImplementation(() => visibility);
    try {
      renderScreen();
      await screen.findByText("Your edits (1)");
      await waitFor(() => expect(callsOf("excel_live_status")).toHaveLength(1));

      // Closed in Calc a moment ago: the screen knows once the user comes back, not 30 seconds later.
      fake.handle("excel_live_status", () => ({
        running: true,
        workbooks: [],
        linked: [link({ present: false })],
        saved: ["Deals.xlsx"],
      }));
      fireEvent.focus(window);
      await screen.findByText(/Deals is no longer open in LibreOffice Calc/);
      expect(callsOf("excel_live_status")).toHaveLength(2);

      visibility = "hidden";
      fireEvent(document, new Event("visibilitychange"));
      visibility = "visible";
      fireEvent(document, new Event("visibilitychange"));
      await waitFor(() => expect(callsOf("excel_live_status")).toHaveLength(3));

      // The focus and the page shown again arrive together: one fetch between them.
      fireEvent.focus(window);
      fireEvent(document, new Event("visibilitychange"));
      await waitFor(() => expect(callsOf("excel_live_status")).toHaveLength(4));
      await new Promise((done) => setTimeout(done, 50));
      expect(callsOf("excel_live_status")).toHaveLength(4);
    } finally {
      visibilityState.mockRestore();
    }
  });

  it("clears an active sheet whose workbook is neither open nor saved", async () => {
    fake.handle("excel_live_status", () => ({ running: false, workbooks: [], linked: [], saved: [] }));
    renderScreen();
    await screen.findByText("LibreOffice Calc is closed");
    await waitFor(() => expect(liveSheetStore.getState().active).toBeNull());
    expect(screen.queryByText(/no longer open/)).toBeNull();
  });

  it.each([
    [{ installed: false, visible: false }, HOST_MISSING_TEXT, true],
    [{ installed: true, visible: false }, HOST_HIDDEN_TEXT, false],
    [{ installed: true, visible: true }, null, false],
  ])("says before the user tries what Calc can do here (%j)", async (host, note, refused) => {
    liveSheetStore.getState().setActive(null);
    fake.handle("excel_live_status", () => ({ running: false, workbooks: [], linked: [], saved: [], host }));
    renderScreen();
    const open = await screen.findByRole("button", { name: "Open in LibreOffice Calc" });
    await waitFor(() => expect(fake.calls.some((c) => c.name === "excel_live_status")).toBe(true));
    if (note) await screen.findByText(note);
    expect(screen.queryAllByRole("note")).toHaveLength(note ? 1 : 0);
    await waitFor(() => expect((open as HTMLButtonElement).disabled).toBe(refused));
  });

  it("says why Calc's window cannot be shown where it runs without one, and asks the bridge nothing", async () => {
    fake.handle("excel_live_status", () => ({
      running: true,
      workbooks: ["Deals.xlsx"],
      linked: [link()],
      saved: ["Deals.xlsx"],
      host: { installed: true, visible: false },
    }));
    renderScreen();
    fireEvent.click(await screen.findByRole("button", { name: "Show in LibreOffice Calc" }));
    await waitFor(() => expect(notices.infos).toContain(HOST_HIDDEN_TEXT));
    expect(callsOf("excel_live_show")).toHaveLength(0);
  });
});
