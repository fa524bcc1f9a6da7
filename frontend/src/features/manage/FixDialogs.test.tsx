import { fireEvent, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { InactiveOwnersResult, StaleRecordsResult } from "../../bridge/admin";
import type { OwnershipResult, RecordPreview, WriteSummary } from "../../bridge/admin-fixes";
import type { FakeHandler, FakeTransport } from "../../bridge/fake-transport";
import { callsOf, enabledButton, fakeManageBackEnd, renderManage, resetAroundEachTest } from "./test-support";
import { notices } from "../../lib/notify-recorder";

vi.mock("../../lib/notify", () => import("../../lib/notify-recorder"));

const STALE: StaleRecordsResult = {
  inactive_days: 60,
  total_flags: 7,
  categories: [
    { object_name: "Opportunity", kind: "overdue", record_count: 3, total_amount: 9_000, samples: [] },
    { object_name: "Opportunity", kind: "no_activity", record_count: 2, total_amount: 100, samples: [] },
    { object_name: "Account", kind: "no_activity", record_count: 2, total_amount: null, samples: [] },
  ],
  owners: [],
  skipped_objects: [],
};

const INACTIVE: InactiveOwnersResult = {
  inactive_user_count: 1,
  total_records: 2,
  groups: [
    {
      object_name: "Account",
      owner_id: "005X",
      owner_name: "Gone Person",
      record_count: 2,
      total_amount: null,
    },
  ],
  skipped_objects: [],
};

const OWNERSHIP: OwnershipResult = {
  object_name: "Account",
  total_records: 3,
  owners: [
    { owner_id: "005A00000000001AAA", owner_name: "Ann Lee", record_count: 2 },
    { owner_id: "005B00000000002AAA", owner_name: "Bo Chan", record_count: 1 },
  ],
};

const DEALS: RecordPreview = {
  records: [
    { id: "006A", name: "Globex renewal" },
    { id: "006B", name: "(unnamed)" },
    { id: "006C", name: "Initech upsell" },
  ],
  total: 3,
  capped: false,
};

const TWO: RecordPreview = {
  records: [
    { id: "001A", name: "Acme" },
    { id: "001B", name: "Umbrella" },
  ],
  total: 2,
  capped: false,
};

function backEnd(extra: Record<string, FakeHandler> = {}) {
  return fakeManageBackEnd(
    {
      list_sync_history: () => [],
      list_sobjects: () => [
        { name: "Account", label: "Account", queryable: true },
        { name: "Opportunity", label: "Opportunity", queryable: true },
      ],
      list_org_users: () => [
        {
          id: "005A00000000001AAA",
          name: "Ann Lee",
          title: "Account Executive",
          email: null,
          is_active: true,
        },
        { id: "005B00000000002AAA", name: "Bo Chan", title: null, email: null, is_active: true },
      ],
      analyse_stale_records: () => STALE,
      list_closed_lost_stages: () => ["Closed Lost", "Lost - Price"],
      preview_stale_close: () => DEALS,
      analyse_inactive_owners: () => INACTIVE,
      preview_owner_reassignment: () => TWO,
      analyse_record_ownership: () => OWNERSHIP,
      ...extra,
    },
    { model: null },
  );
}

// The app's freshness, so that a cached preview is reused as it is in the app.
const renderTab = (fake: FakeTransport, tab: string) => renderManage(fake, tab, 30_000);

async function clickEnabled(name: string | RegExp, root: HTMLElement = document.body) {
  fireEvent.click(await enabledButton(name, root));
}

function confirmed(dialog: HTMLElement): string[][] {
  const list = dialog.querySelector("dl")!;
  return Array.from(list.children).map((row) => Array.from(row.children).map((c) => c.textContent ?? ""));
}

async function outcomeIs(dialog: HTMLElement, text: string) {
  await waitFor(() => expect(dialog.querySelector(".fix-outcome")?.textContent).toBe(text));
}

async function chooseObject(name: string) {
  fireEvent.click(await screen.findByRole("button", { name: "Select object…" }));
  fireEvent.click(
    within(screen.getByRole("group", { name: "Common" })).getByRole("option", {
      name: new RegExp(`^${name}`),
    }),
  );
}

resetAroundEachTest();

describe("closing stale deals as lost", () => {
  it("previews the signal's deals, writes exactly their ids and re-runs the audit on Done", async () => {
    const partial: WriteSummary = {
      succeeded: 1,
      failed: 2,
      errors: [
        "1 record was not confirmed by Salesforce: Session expired",
        "changed since the preview - not written",
      ],
    };
    const fake = backEnd({ apply_field_update: () => partial });
    renderTab(fake, "Stale Records");
    await clickEnabled("Find stale records");
    const rows = (await screen.findByRole("region", { name: "What is stale" })).querySelectorAll("tbody tr");
    // Only the Opportunity rows offer it.
    expect(within(rows[2] as HTMLElement).queryByRole("button")).toBeNull();
    fireEvent.click(within(rows[0] as HTMLElement).getByRole("button", { name: "Close as lost" }));

    const dialog = await screen.findByRole("dialog", { name: "Close deals as lost" });
    expect(
      within(dialog).getByText(
        "Mark the open opportunities past their close date as closed-lost. This writes to Salesforce.",
      ),
    ).toBeTruthy();
    expect(await within(dialog).findByText("3 deals will close")).toBeTruthy();
    expect(within(dialog).getByRole("list", { name: "Records" }).textContent).toBe(
      "Globex renewal(unnamed)Initech upsell",
    );
    const stage = within(dialog).getByRole("combobox", { name: "Closed-lost stage" }) as HTMLSelectElement;
    await waitFor(() => expect(stage.value).toBe("Closed Lost"));
    fireEvent.change(stage, { target: { value: "Lost - Price" } });
    expect(confirmed(dialog)).toEqual([
      ["Org", "Demo org"],
      ["Object", "Opportunity"],
      ["Field", "StageName"],
      ["New value", "Lost - Price"],
      ["Records", "3"],
    ]);
    expect(callsOf(fake, "preview_stale_close")[0]!.args).toEqual({
      connectionId: "demo",
      kind: "overdue",
      inactiveDays: 60,
    });

    await clickEnabled("Close 3 deals", dialog);
    await outcomeIs(dialog, "Closed 1 deal, 2 failed.");
    expect(within(dialog).getByText(", 2 failed").className).toBe("amber");
    expect(within(dialog).getByLabelText("Some records failed")).toBeTruthy();
    expect(
      within(within(dialog).getByRole("list", { name: "Errors" }))
        .getAllByRole("listitem")
        .map((li) => li.textContent),
    ).toEqual(partial.errors);
    expect(callsOf(fake, "apply_field_update")[0]!.args).toEqual({
      connectionId: "demo",
      objectName: "Opportunity",
      recordIds: ["006A", "006B", "006C"],
      fieldName: "StageName",
      value: "Lost - Price",
    });
    expect(
      within(dialog)
        .getAllByRole("button")
        .map((b) => b.textContent),
    ).toEqual(["Done"]);

    fireEvent.click(within(dialog).getByRole("button", { name: "Done" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    await waitFor(() => expect(callsOf(fake, "analyse_stale_records")).toHaveLength(2));
    expect(callsOf(fake, "analyse_stale_records")[1]!.args).toEqual({
      connectionId: "demo",
      inactiveDays: 60,
    });

    // The same signal's dialog lists the deals afresh instead of the preview the write made out of date.
    fireEvent.click((await screen.findAllByRole("button", { name: "Close as lost" }))[0]!);
    const second = await screen.findByRole("dialog", { name: "Close deals as lost" });
    await within(second).findByText("3 deals will close");
    expect(callsOf(fake, "preview_stale_close").map((c) => c.args.kind)).toEqual(["overdue", "overdue"]);
  });

  it("keeps the dialog open on a refused write, lists the deals again and writes nothing more", async () => {
    const fake = backEnd({
      apply_field_update: () => {
        throw {
          code: "VALIDATION_ERROR",
          message: "1 of 3 records were not listed by a preview; preview again before writing",
        };
      },
    });
    renderTab(fake, "Stale Records");
    await clickEnabled("Find stale records");
    const rows = (await screen.findByRole("region", { name: "What is stale" })).querySelectorAll("tbody tr");
    fireEvent.click(within(rows[0] as HTMLElement).getByRole("button", { name: "Close as lost" }));
    const dialog = await screen.findByRole("dialog", { name: "Close deals as lost" });
    await clickEnabled("Close 3 deals", dialog);
    await waitFor(() =>
      expect(notices.errors).toEqual([
        "Close failed: 1 of 3 records were not listed by a preview; preview again before writing",
      ]),
    );
    await waitFor(() => expect(callsOf(fake, "preview_stale_close")).toHaveLength(2));
    expect(within(dialog).queryByRole("button", { name: "Done" })).toBeNull();
    const cancel = within(dialog).getByRole("button", { name: "Cancel" }) as HTMLButtonElement;
    expect(cancel.disabled).toBe(false);
    fireEvent.click(cancel);
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(callsOf(fake, "analyse_stale_records")).toHaveLength(1);
  });

  it("offers no stage and no write when the org has no closed-lost stage, or the preview failed", async () => {
    const fake = backEnd({
      list_closed_lost_stages: () => [],
      preview_stale_close: () => {
        throw { code: "API_ERROR", message: "SOQL failed (400): nope" };
      },
    });
    renderTab(fake, "Stale Records");
    await clickEnabled("Find stale records");
    fireEvent.click((await screen.findAllByRole("button", { name: "Close as lost" }))[1]!);
    const dialog = await screen.findByRole("dialog", { name: "Close deals as lost" });
    expect(
      within(dialog).getByText(
        "Mark the open opportunities untouched in 60 days as closed-lost. This writes to Salesforce.",
      ),
    ).toBeTruthy();
    expect(callsOf(fake, "preview_stale_close")[0]!.args).toEqual({
      connectionId: "demo",
      kind: "neglected",
      inactiveDays: 60,
    });
    expect(await within(dialog).findByRole("option", { name: "No closed-lost stage found" })).toBeTruthy();
    expect(await within(dialog).findByText("Couldn't load the deals to close.")).toBeTruthy();
    expect(
      (within(dialog).getByRole("button", { name: "Close 0 deals" }) as HTMLButtonElement).disabled,
    ).toBe(true);
  });
});

describe("reassigning records", () => {
  it("moves a deactivated owner's records to the chosen user and re-runs the audit", async () => {
    const fake = backEnd({ apply_owner_reassignment: () => ({ succeeded: 2, failed: 0, errors: [] }) });
    renderTab(fake, "Inactive Owners");
    await clickEnabled("Find inactive-owner records");
    fireEvent.click(await screen.findByRole("button", { name: "Reassign" }));
    const dialog = await screen.findByRole("dialog", { name: "Reassign records" });
    expect(within(dialog).getByText("Gone Person").tagName).toBe("STRONG");
    expect(within(dialog).getByText(/^Move Account records owned by the deactivated user/).textContent).toBe(
      "Move Account records owned by the deactivated user Gone Person to an active user. This writes to Salesforce.",
    );
    expect(await within(dialog).findByText("2 records will move")).toBeTruthy();
    const apply = within(dialog).getByRole("button", { name: "Apply to 2 records" }) as HTMLButtonElement;
    expect(apply.disabled).toBe(true);
    const owner = within(dialog).getByRole("combobox", { name: "New owner" });
    await within(owner).findByRole("option", { name: "Bo Chan" });
    expect(
      within(owner)
        .getAllByRole("option")
        .map((o) => o.textContent),
    ).toEqual(["Select an active user…", "Ann Lee (Account Executive)", "Bo Chan"]);
    fireEvent.change(owner, { target: { value: "005B00000000002AAA" } });
    expect(confirmed(dialog).slice(2)).toEqual([
      ["New owner", "Bo Chan"],
      ["Records", "2"],
    ]);
    await clickEnabled("Apply to 2 records → Bo Chan", dialog);
    await outcomeIs(dialog, "Reassigned 2 records.");
    expect(within(dialog).getByLabelText("Written")).toBeTruthy();
    expect(callsOf(fake, "preview_owner_reassignment")[0]!.args).toEqual({
      connectionId: "demo",
      objectName: "Account",
      fromOwnerId: "005X",
    });
    expect(callsOf(fake, "apply_owner_reassignment")[0]!.args).toEqual({
      connectionId: "demo",
      objectName: "Account",
      recordIds: ["001A", "001B"],
      newOwnerId: "005B00000000002AAA",
    });
    fireEvent.click(within(dialog).getByRole("button", { name: "Done" }));
    await waitFor(() => expect(callsOf(fake, "analyse_inactive_owners")).toHaveLength(2));
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("shows each owner's share and reassigns from the Ownership tab", async () => {
    let failing = true;
    const fake = backEnd({
      apply_owner_reassignment: () => {
        if (failing) throw { code: "DB_ERROR", message: "database is locked" };
        return { succeeded: 2, failed: 0, errors: [] };
      },
    });
    renderTab(fake, "Ownership");
    expect(screen.getByText("Pick an object to see how records are distributed across owners")).toBeTruthy();
    await chooseObject("Account");
    await clickEnabled("Analyse ownership");
    const line = await screen.findByText(/total Account records across/);
    expect(line.closest("p")!.textContent).toBe("3 total Account records across 2 owners");
    const rows = screen.getAllByRole("row").slice(1);
    expect(
      rows.map((r) =>
        Array.from(r.children)
          .slice(0, 3)
          .map((c) => c.textContent),
      ),
    ).toEqual([
      // The whole 18-character id, as Salesforce gives it and as it is pasted elsewhere.
      ["Ann Lee 005A00000000001AAA", "2", "66.7%"],
      ["Bo Chan 005B00000000002AAA", "1", "33.3%"],
    ]);
    expect(callsOf(fake, "analyse_record_ownership")[0]!.args).toEqual({
      connectionId: "demo",
      objectName: "Account",
    });

    fireEvent.click(within(rows[0]!).getByRole("button", { name: "Reassign" }));
    const dialog = await screen.findByRole("dialog", { name: "Reassign records" });
    expect(within(dialog).getByText(/^Move Account records owned by/).textContent).toBe(
      "Move Account records owned by Ann Lee to an active user. This writes to Salesforce.",
    );
    const owner = within(dialog).getByRole("combobox", { name: "New owner" });
    await within(owner).findByRole("option", { name: "Bo Chan" });
    expect(within(owner).queryByRole("option", { name: /Ann Lee/ })).toBeNull();
    fireEvent.change(owner, { target: { value: "005B00000000002AAA" } });
    await clickEnabled("Apply to 2 records → Bo Chan", dialog);
    await waitFor(() => expect(notices.errors).toEqual(["Reassignment failed: database is locked"]));
    expect(within(dialog).getByRole("button", { name: "Apply to 2 records → Bo Chan" })).toBeTruthy();
    failing = false;
    await clickEnabled("Apply to 2 records → Bo Chan", dialog);
    await outcomeIs(dialog, "Reassigned 2 records.");
    fireEvent.click(within(dialog).getByRole("button", { name: "Done" }));
    await waitFor(() => expect(callsOf(fake, "analyse_record_ownership")).toHaveLength(2));
    expect(callsOf(fake, "analyse_record_ownership")[1]!.args).toEqual({
      connectionId: "demo",
      objectName: "Account",
    });

    // A result belongs to its org: another org clears it.
    fireEvent.change(screen.getByRole("combobox", { name: "Org" }), { target: { value: "prod" } });
    expect(screen.queryByText(/total Account records across/)).toBeNull();
  });
});

describe("fixing a picklist value", () => {
  it("replaces the invalid value on exactly the previewed records and checks the object again", async () => {
    const capped: RecordPreview = {
      records: [
        { id: "006A", name: "Globex renewal" },
        { id: "006B", name: "Initech upsell" },
      ],
      total: 2,
      capped: true,
    };
    const fake = backEnd({
      analyse_picklist_hygiene: () => ({
        object_name: "Opportunity",
        fields_checked: 1,
        fields: [
          {
            field_name: "StageName",
            field_label: "Stage",
            restricted: false,
            invalid_values: [{ value: "Won-ish", count: 2 }],
            unused_values: [],
          },
        ],
      }),
      describe_object: () => ({
        name: "Opportunity",
        label: "Opportunity",
        label_plural: "Opportunities",
        queryable: true,
        child_relationships: [],
        fields: [
          {
            name: "StageName",
            label: "Stage",
            field_type: "picklist",
            picklist_values: [
              { value: "Prospecting", label: null, active: true },
              { value: "Won-ish", label: null, active: true },
              { value: "Retired", label: null, active: false },
              { value: "Closed Won", label: null, active: true },
            ],
          },
        ],
      }),
      preview_field_value_records: () => capped,
      apply_field_update: () => ({ succeeded: 2, failed: 0, errors: [] }),
    });
    renderTab(fake, "Picklists");
    await chooseObject("Opportunity");
    await clickEnabled("Check picklists");
    const fix = await screen.findByRole("button", { name: "Fix" });
    expect(fix.getAttribute("title")).toBe("Replace this value across records");
    fireEvent.click(fix);

    const dialog = await screen.findByRole("dialog", { name: "Fix a picklist value" });
    expect(
      within(dialog).getByText(
        'Replace the invalid value "Won-ish" in Stage with a valid option, across every record that has it. This writes to Salesforce.',
      ),
    ).toBeTruthy();
    expect(await within(dialog).findByText("2 records will change (first 2; re-run for more)")).toBeTruthy();
    const replace = within(dialog).getByRole("combobox", { name: "Replace with" });
    await within(replace).findByRole("option", { name: "Closed Won" });
    expect(
      within(replace)
        .getAllByRole("option")
        .map((o) => o.textContent),
    ).toEqual(["Select a valid option…", "Prospecting", "Closed Won"]);
    const update = within(dialog).getByRole("button", { name: "Update 2 records" }) as HTMLButtonElement;
    expect(update.disabled).toBe(true);
    fireEvent.change(replace, { target: { value: "Closed Won" } });
    expect(confirmed(dialog)).toEqual([
      ["Org", "Demo org"],
      ["Object", "Opportunity"],
      ["Field", "StageName"],
      ["New value", "Closed Won"],
      ["Records", "2"],
    ]);
    await clickEnabled("Update 2 records", dialog);
    await outcomeIs(dialog, "Updated 2 records.");
    // The sample org answers writes but keeps nothing, and the outcome says so.
    within(dialog).getByText(
      "The sample org does not keep changes: a new query shows its original values again.",
    );
    expect(callsOf(fake, "preview_field_value_records")[0]!.args).toEqual({
      connectionId: "demo",
      objectName: "Opportunity",
      fieldName: "StageName",
      value: "Won-ish",
    });
    expect(callsOf(fake, "apply_field_update")[0]!.args).toEqual({
      connectionId: "demo",
      objectName: "Opportunity",
      recordIds: ["006A", "006B"],
      fieldName: "StageName",
      value: "Closed Won",
    });
    // Escape after the write closes the dialog like Done does.
    fireEvent.keyDown(dialog, { key: "Escape" });
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    await waitFor(() => expect(callsOf(fake, "analyse_picklist_hygiene")).toHaveLength(2));
    expect(callsOf(fake, "analyse_picklist_hygiene")[1]!.args).toEqual({
      connectionId: "demo",
      objectName: "Opportunity",
    });
  });

  it("says 'Fix failed' and stays open when the write is refused", async () => {
    const fake = backEnd({
      analyse_picklist_hygiene: () => ({
        object_name: "Account",
        fields_checked: 1,
        fields: [
          {
            field_name: "Industry",
            field_label: "Industry",
            restricted: false,
            invalid_values: [{ value: "Tech", count: 2 }],
            unused_values: [],
          },
        ],
      }),
      describe_object: () => ({
        name: "Account",
        label: "Account",
        label_plural: "Accounts",
        queryable: true,
        child_relationships: [],
        fields: [
          {
            name: "Industry",
            label: "Industry",
            field_type: "picklist",
            picklist_values: [{ value: "Technology", label: null, active: true }],
          },
        ],
      }),
      preview_field_value_records: () => TWO,
      apply_field_update: () => {
        throw "Command apply_field_update failed";
      },
    });
    renderTab(fake, "Picklists");
    await chooseObject("Account");
    await clickEnabled("Check picklists");
    fireEvent.click(await screen.findByRole("button", { name: "Fix" }));
    const dialog = await screen.findByRole("dialog", { name: "Fix a picklist value" });
    const replace = within(dialog).getByRole("combobox", { name: "Replace with" });
    await within(replace).findByRole("option", { name: "Technology" });
    fireEvent.change(replace, { target: { value: "Technology" } });
    await clickEnabled("Update 2 records", dialog);
    await waitFor(() => expect(notices.errors).toEqual(["Fix failed: Command apply_field_update failed"]));
    expect(screen.getByRole("dialog", { name: "Fix a picklist value" })).toBeTruthy();
    expect(callsOf(fake, "analyse_picklist_hygiene")).toHaveLength(1);
  });
});
