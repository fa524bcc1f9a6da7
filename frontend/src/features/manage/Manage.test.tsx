import { act, cleanup, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { DataQualityResult, StaleRecordsResult } from "../../bridge/admin";
import type { FakeHandler } from "../../bridge/fake-transport";
import { manageStore } from "../../stores/prefs";
import { teamStore } from "./team-store";
import {
  callsOf,
  enabledButton,
  fakeManageBackEnd,
  renderManage,
  resetAroundEachTest,
  TEST_ORGS,
} from "./test-support";
import { notices } from "../../lib/notify-recorder";

vi.mock("../../lib/notify", () => import("../../lib/notify-recorder"));

const ORGS = [...TEST_ORGS, { id: "new", name: "Never tested", status: "untested" }];

const STALE: StaleRecordsResult = {
  inactive_days: 90,
  total_flags: 5,
  categories: [
    {
      object_name: "Opportunity",
      kind: "overdue",
      record_count: 3,
      total_amount: 125_000,
      samples: [{ name: "Globex renewal", days_stale: 1_204, amount: 50_000 }],
    },
    { object_name: "Account", kind: "no_activity", record_count: 2, total_amount: null, samples: [] },
  ],
  owners: [{ owner_id: "005A", owner_name: "Ann Lee", record_count: 5, total_amount: 125_000 }],
  skipped_objects: ["Contact"],
};

const QUALITY: DataQualityResult = {
  total_issues: 4,
  issues: [
    {
      object_name: "Contact",
      kind: "malformed_email",
      label: "Contacts with a malformed email",
      record_count: 4,
      samples: ["Bo <bo@x>", "Cy <cy@@y.com>"],
    },
  ],
  skipped_objects: ["Lead"],
};

function backEnd(extra: Record<string, FakeHandler> = {}, model: string | null = "tiny") {
  return fakeManageBackEnd(
    {
      list_sobjects: () => [
        { name: "Account", label: "Account", queryable: true },
        { name: "Opportunity", label: "Opportunity", queryable: true },
        { name: "OpportunityLineItem", label: "Opportunity Product", queryable: true },
        { name: "Invoice__c", label: "Invoice", queryable: true },
      ],
      list_org_users: () => [
        { id: "005A", name: "Ann Lee", title: "Account Executive", email: null, is_active: true },
        { id: "005B", name: "Bo Chan", title: null, email: null, is_active: true },
      ],
      ...extra,
    },
    { orgs: ORGS, model },
  );
}

const runEnabled = (name: string) => enabledButton(name);

resetAroundEachTest(() => teamStore.setState({ lists: {} }));

describe("the Manage screen", () => {
  it("lists the tabs in their groups and opens on Org Health", async () => {
    renderManage(backEnd());
    const tabs = screen.getAllByRole("tab");
    expect(tabs.map((t) => t.textContent)).toEqual([
      "Org Health",
      "Team",
      "Unused Fields",
      "Duplicates",
      "Picklists",
      "Data Quality",
      "Referential Gaps",
      "Ownership",
      "Inactive Owners",
      "Stale Records",
      "Enrich",
      "Ask",
    ]);
    expect(screen.getByRole("tab", { name: "Org Health", selected: true })).toBeTruthy();
    expect(screen.getByText("Understand your team and keep your Salesforce data healthy")).toBeTruthy();
  });

  it("opens a requested tab, now or while shown, and opens on Org Health again on the next visit", async () => {
    manageStore.getState().requestTab("stale");
    renderManage(backEnd());
    expect(screen.getByRole("tab", { name: "Stale Records", selected: true })).toBeTruthy();
    expect(manageStore.getState().requestedTab).toBeNull();
    act(() => manageStore.getState().requestTab("inactive"));
    expect(screen.getByRole("tab", { name: "Inactive Owners", selected: true })).toBeTruthy();
    expect(manageStore.getState().requestedTab).toBeNull();
    // Only the chosen tab's content is there.
    expect(screen.getAllByRole("tabpanel")).toHaveLength(1);
    cleanup();
    renderManage(backEnd());
    expect(screen.getByRole("tab", { name: "Org Health", selected: true })).toBeTruthy();
  });

  it("puts the tab shown in the address, and shows the address's tab after a reload", async () => {
    const went = renderManage(backEnd(), "Stale Records");
    expect(went.at(-1)).toBe("/manage?tab=stale");
    cleanup();
    renderManage(backEnd(), undefined, 0, "/manage?tab=stale");
    expect(screen.getByRole("tab", { name: "Stale Records", selected: true })).toBeTruthy();
    cleanup();
    renderManage(backEnd(), undefined, 0, "/manage?tab=nonsense");
    expect(screen.getByRole("tab", { name: "Org Health", selected: true })).toBeTruthy();
  });

  it("runs the stale-records audit, shows its findings and summarises the very result shown", async () => {
    const fake = backEnd({
      analyse_stale_records: () => STALE,
      narrate_stale_records: () => "Nudge **Ann Lee** first.\n\n- close the oldest deals",
    });
    renderManage(fake, "Stale Records");
    expect(
      screen.getByText("Find overdue open deals and records nobody has touched in a while."),
    ).toBeTruthy();
    const org = await screen.findByRole("combobox", { name: "Org" });
    expect(
      within(org)
        .getAllByRole("option")
        .map((o) => o.textContent),
    ).toEqual(["Demo org", "Production"]);
    fireEvent.change(screen.getByRole("combobox", { name: "Inactivity window" }), {
      target: { value: "30" },
    });
    fireEvent.click(await runEnabled("Find stale records"));
    expect(await screen.findByText("5 stale flags across 2 signals.")).toBeTruthy();
    expect(callsOf(fake, "analyse_stale_records")[0]!.args).toEqual({
      connectionId: "demo",
      inactiveDays: 30,
    });
    expect(
      screen.getByText("Couldn't check: Contact (not accessible, or no activity tracking)."),
    ).toBeTruthy();
    const chase = screen.getByRole("region", { name: "Who to chase" });
    expect(within(chase).getByText("Ann Lee")).toBeTruthy();
    const what = screen.getByRole("region", { name: "What is stale" });
    expect(within(what).getByText("Past close date")).toBeTruthy();
    expect(within(what).getByText("Quiet 90+ days")).toBeTruthy();
    expect(within(what).getByText("Globex renewal (1,204d)")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Re-run" })).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: "Summarise with AI" }));
    const band = await screen.findByRole("region", { name: "AI summary" });
    expect(within(band).getByText("Ann Lee").tagName).toBe("STRONG");
    expect(callsOf(fake, "narrate_stale_records")[0]!.args).toEqual({ result: STALE });
    expect(screen.getByRole("button", { name: "Re-summarise" })).toBeTruthy();

    // Another org clears what was shown.
    fireEvent.change(org, { target: { value: "prod" } });
    expect(screen.queryByRole("region", { name: "AI summary" })).toBeNull();
    expect(
      screen.getByText("Find overdue open deals and records nobody has touched in a while."),
    ).toBeTruthy();
    expect(screen.getByRole("button", { name: "Find stale records" })).toBeTruthy();
  });

  it("keeps a tab's result while another tab is shown, and shows it again on coming back", async () => {
    renderManage(backEnd({ analyse_stale_records: () => STALE }), "Stale Records");
    fireEvent.click(await runEnabled("Find stale records"));
    await screen.findByText("5 stale flags across 2 signals.");
    fireEvent.mouseDown(screen.getByRole("tab", { name: "Team" }));
    expect(screen.getByRole("tab", { name: "Team", selected: true })).toBeTruthy();
    const panelHidden = () =>
      screen
        .getByText("5 stale flags across 2 signals.")
        .closest('[role="tabpanel"]')
        ?.hasAttribute("hidden");
    expect(panelHidden()).toBe(true);
    fireEvent.mouseDown(screen.getByRole("tab", { name: "Stale Records" }));
    expect(panelHidden()).toBe(false);
  });

  it("drops an answer that arrives after another org was chosen", async () => {
    let answer: (r: StaleRecordsResult) => void = () => {};
    const fake = backEnd({
      analyse_stale_records: () => new Promise<StaleRecordsResult>((done) => (answer = done)),
    });
    renderManage(fake, "Stale Records");
    fireEvent.click(await runEnabled("Find stale records"));
    expect(await screen.findByText("Checking for cold records…")).toBeTruthy();
    fireEvent.change(screen.getByRole("combobox", { name: "Org" }), { target: { value: "prod" } });
    answer(STALE);
    await waitFor(() => expect(screen.queryByText("Checking for cold records…")).toBeNull());
    expect(screen.queryByText("5 stale flags across 2 signals.")).toBeNull();
    const run = await runEnabled("Find stale records");
    fireEvent.click(run);
    expect(callsOf(fake, "analyse_stale_records").at(-1)!.args).toEqual({
      connectionId: "prod",
      inactiveDays: 90,
    });
  });

  it("offers no summary without a chat model, nor for a clean result", async () => {
    const clean: StaleRecordsResult = {
      ...STALE,
      total_flags: 0,
      categories: [],
      owners: [],
      skipped_objects: [],
    };
    renderManage(backEnd({ analyse_stale_records: () => clean }, null), "Stale Records");
    fireEvent.click(await runEnabled("Find stale records"));
    expect(
      await screen.findByText(
        "Nothing looks stale: no overdue opportunities, and nothing untouched in 90 days.",
      ),
    ).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Summarise with AI" })).toBeNull();
    expect(screen.queryByRole("region", { name: "Who to chase" })).toBeNull();
  });

  it("shows the data-quality table and reports failures of the audit and of the summary", async () => {
    let fail = true;
    const fake = backEnd({
      analyse_data_quality: () => {
        if (fail) throw { code: "SESSION_EXPIRED", message: "Session expired" };
        return QUALITY;
      },
      narrate_data_quality: () => {
        throw { code: "INFERENCE_ERROR", message: "no model loaded" };
      },
    });
    renderManage(fake, "Data Quality");
    fireEvent.click(await runEnabled("Check data quality"));
    await waitFor(() => expect(notices.errors).toEqual(["Data-quality audit failed: Session expired"]));
    expect(screen.getByText("Find records you can't contact and emails that won't deliver.")).toBeTruthy();
    fail = false;
    fireEvent.click(await runEnabled("Check data quality"));
    expect(await screen.findByText("4 records across 1 issue.")).toBeTruthy();
    expect(screen.getByText("Couldn't check: Lead (not accessible in this org).")).toBeTruthy();
    expect(screen.getByRole("columnheader", { name: "Issue" })).toBeTruthy();
    expect(screen.getByText("Bo <bo@x>, Cy <cy@@y.com>")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Summarise with AI" }));
    await waitFor(() => expect(notices.errors.at(-1)).toBe("Couldn't summarise: no model loaded"), {
      timeout: 5_000,
    });
  });

  it("offers 'No connected org' and keeps the run disabled without a usable org", async () => {
    const fake = backEnd({ list_connections: () => [ORGS[2]] });
    renderManage(fake, "Referential Gaps");
    expect(await screen.findByRole("option", { name: "No connected org" })).toBeTruthy();
    const run = screen.getByRole("button", { name: "Find referential gaps" }) as HTMLButtonElement;
    expect(run.disabled).toBe(true);
  });

  it("searches the object list and checks the chosen object's picklists", async () => {
    const fake = backEnd({
      analyse_picklist_hygiene: () => ({
        object_name: "Opportunity",
        fields_checked: 3,
        fields: [
          {
            field_name: "StageName",
            field_label: "Stage",
            restricted: true,
            invalid_values: [{ value: "Won-ish", count: 1_200 }],
            unused_values: ["Perception Analysis"],
          },
        ],
      }),
    });
    renderManage(fake, "Picklists");
    expect(
      screen.getByText("Pick an object to check its picklists for invalid or unused values."),
    ).toBeTruthy();
    expect((screen.getByRole("button", { name: "Check picklists" }) as HTMLButtonElement).disabled).toBe(
      true,
    );
    const objectButton = await screen.findByRole("button", { name: "Select object…" });
    await waitFor(() => expect((objectButton as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(objectButton);
    const search = screen.getByRole("searchbox", { name: "Search objects…" });
    await waitFor(() => expect(document.activeElement).toBe(search));
    fireEvent.change(search, { target: { value: "opp" } });
    const common = screen.getByRole("group", { name: "Common" });
    expect(
      within(common)
        .getAllByRole("option")
        .map((o) => o.textContent),
    ).toEqual(["OpportunityOpportunity"]);
    const all = screen.getByRole("group", { name: "All objects" });
    expect(
      within(all)
        .getAllByRole("option")
        .map((o) => o.textContent),
    ).toEqual(["Opportunity ProductOpportunityLineItem"]);
    fireEvent.click(within(common).getByRole("option"));
    expect(screen.queryByRole("listbox")).toBeNull();
    fireEvent.click(await runEnabled("Check picklists"));
    expect(
      await screen.findByText("1 picklist field with findings (1 with invalid values), of 3 checked."),
    ).toBeTruthy();
    expect(callsOf(fake, "analyse_picklist_hygiene")[0]!.args).toEqual({
      connectionId: "demo",
      objectName: "Opportunity",
    });
    const card = screen.getByRole("region", { name: "Stage" });
    expect(within(card).getByText("StageName · restricted")).toBeTruthy();
    expect(within(card).getByText("Invalid values in the data (1)")).toBeTruthy();
    expect(within(card).getByText("· 1,200")).toBeTruthy();
    expect(within(card).getByText("Unused active options (1)")).toBeTruthy();

    // The search starts empty again, and another object clears the result.
    fireEvent.click(screen.getByRole("button", { name: "Opportunity" }));
    expect((screen.getByRole("searchbox") as HTMLInputElement).value).toBe("");
    fireEvent.click(
      within(screen.getByRole("group", { name: "Common" })).getByRole("option", { name: /^Account/ }),
    );
    expect(screen.queryByRole("region", { name: "Stage" })).toBeNull();
    // So does another org: nothing shown may belong to an org that is no longer chosen.
    fireEvent.click(await runEnabled("Check picklists"));
    await screen.findByRole("region", { name: "Stage" });
    fireEvent.change(screen.getByRole("combobox", { name: "Org" }), { target: { value: "prod" } });
    expect(screen.queryByRole("region", { name: "Stage" })).toBeNull();
    expect(screen.getByRole("button", { name: "Account" })).toBeTruthy();
  });

  it("picks reps, keeps them per org and opens a rep's deals", async () => {
    const fake = backEnd({
      team_state_of_play: ({ ownerIds }) =>
        (ownerIds as string[]).map((id) => ({
          owner_id: id,
          open_count: 2,
          open_value: id === "005B" ? 90_000 : 1_000,
          overdue_count: id === "005A" ? 1 : 0,
          overdue_value: 500,
          won_count: 0,
          won_value: 0,
          neglected_count: 0,
          last_activity: null,
        })),
      rep_open_opps: () => [
        {
          name: "Old deal",
          amount: null,
          stage: "Prospecting",
          close_date: "2001-01-01",
          last_activity: null,
        },
      ],
    });
    renderManage(fake, "Team");
    expect(
      await screen.findByText("No one on your team yet. Add the reps you manage from the list below."),
    ).toBeTruthy();
    fireEvent.click(await screen.findByRole("checkbox", { name: /Ann Lee/ }));
    fireEvent.click(screen.getByRole("checkbox", { name: /Bo Chan/ }));
    expect(screen.getByText("Members (2)")).toBeTruthy();
    expect(JSON.parse(window.localStorage.getItem("quorvel.teams")!)).toEqual({
      demo: [
        { id: "005A", name: "Ann Lee" },
        { id: "005B", name: "Bo Chan" },
      ],
    });
    const table = await screen.findByRole("table");
    await within(table).findByText("Bo Chan");
    const reps = within(table)
      .getAllByRole("button")
      .map((b) => b.textContent);
    expect(reps).toEqual(["Bo Chan", "Ann Lee"]);
    expect(callsOf(fake, "team_state_of_play").at(-1)!.args).toEqual({
      connectionId: "demo",
      ownerIds: ["005A", "005B"],
    });
    expect(within(table).getAllByText("never")).toHaveLength(2);
    fireEvent.click(within(table).getByRole("button", { name: "Ann Lee" }));
    expect(await screen.findByText("2001-01-01 (overdue)")).toBeTruthy();
    expect(callsOf(fake, "rep_open_opps")[0]!.args).toEqual({ connectionId: "demo", ownerId: "005A" });
    fireEvent.change(search(), { target: { value: "zed" } });
    expect(screen.getByText("No matching users.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Remove Bo Chan from team" }));
    expect(screen.getByText("Members (1)")).toBeTruthy();
    // Another org has its own list.
    fireEvent.change(screen.getByRole("combobox", { name: "Org" }), { target: { value: "prod" } });
    expect(screen.getByText("Members (0)")).toBeTruthy();
  });
});

function search() {
  return screen.getByRole("searchbox", { name: "Search users…" });
}
