import { cleanup, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { OrgHealthResults } from "../../bridge/admin-health";
import type { FakeHandler, FakeTransport } from "../../bridge/fake-transport";
import { HealthTab } from "./HealthTab";
import { HEALTH_TEXTS } from "./health-model";
import { callsOf, enabledButton, fakeManageBackEnd, renderOver, resetAroundEachTest } from "./test-support";
import { notices } from "../../lib/notify-recorder";

vi.mock("../../lib/notify", () => import("../../lib/notify-recorder"));

const FOUND: OrgHealthResults = {
  inactive: {
    inactive_user_count: 3,
    total_records: 1_234,
    groups: [
      {
        object_name: "Account",
        owner_id: "005X",
        owner_name: "Ex Emp",
        record_count: 1_200,
        total_amount: null,
      },
      {
        object_name: "Contact",
        owner_id: "005X",
        owner_name: "Ex Emp",
        record_count: 34,
        total_amount: null,
      },
    ],
    skipped_objects: [],
  },
  stale: {
    inactive_days: 90,
    total_flags: 7,
    categories: [
      { object_name: "Opportunity", kind: "overdue", record_count: 7, total_amount: 10, samples: [] },
    ],
    owners: [],
    skipped_objects: ["Lead"],
  },
  quality: { total_issues: 0, issues: [], skipped_objects: [] },
  gaps: {
    total_gaps: 2,
    gaps: [
      { object_name: "Account", kind: "no_contacts", label: "No contacts", record_count: 2, samples: [] },
    ],
    skipped_objects: [],
  },
};

const CLEAN: OrgHealthResults = {
  inactive: { inactive_user_count: 0, total_records: 0, groups: [], skipped_objects: [] },
  stale: { inactive_days: 90, total_flags: 0, categories: [], owners: [], skipped_objects: [] },
  quality: { total_issues: 0, issues: [], skipped_objects: [] },
  gaps: { total_gaps: 0, gaps: [], skipped_objects: [] },
};

const HEALTHY_VERDICT =
  "Your data looks healthy: no records are owned by deactivated users, nothing is overdue or gone stale, contact details look clean, and records are linked up as expected.";

/** The four audits answer `results`; `extra` replaces single commands. */
function backEnd(
  results: OrgHealthResults,
  extra: Record<string, FakeHandler> = {},
  model: string | null = "tiny",
): FakeTransport {
  return fakeManageBackEnd(
    {
      analyse_inactive_owners: () => results.inactive,
      analyse_stale_records: () => results.stale,
      analyse_data_quality: () => results.quality,
      analyse_referential_gaps: () => results.gaps,
      narrate_org_health: () => "Reassign **Ex Emp**'s records first.",
      ...extra,
    },
    { model },
  );
}

const renderTab = (fake: FakeTransport) => renderOver(fake, <HealthTab />);
const AUDITS = [
  "analyse_inactive_owners",
  "analyse_stale_records",
  "analyse_data_quality",
  "analyse_referential_gaps",
];

async function runCheck(name = HEALTH_TEXTS.run) {
  fireEvent.click(await enabledButton(name));
}

/** Each card's caption, figure and muted line. */
function figures() {
  const captions = [
    "Records owned by inactive users",
    "Stale record flags",
    "Data-quality issues",
    "Referential gaps",
  ];
  return captions
    .map((caption) => screen.queryByRole("region", { name: caption }))
    .map((card) =>
      card
        ? within(card)
            .getAllByText(/.+/)
            .map((el) => el.textContent)
        : null,
    );
}

resetAroundEachTest();

describe("the Org Health tab", () => {
  it("runs the four audits with the org alone, shows their figures and summarises all four by itself", async () => {
    const fake = backEnd(FOUND);
    renderTab(fake);
    expect(screen.getByText(HEALTH_TEXTS.before)).toBeTruthy();
    expect(
      screen.getByText(
        "Composes the inactive-owner, stale-record, data-quality and referential-gap audits into one summary.",
      ),
    ).toBeTruthy();
    await runCheck();
    const box = await screen.findByRole("region", { name: "Health summary" });
    expect(within(box).getByText("Ex Emp").tagName).toBe("STRONG");
    for (const name of AUDITS)
      expect(
        callsOf(fake, name).map((c) => c.args),
        name,
      ).toEqual([{ connectionId: "demo" }]);
    expect(callsOf(fake, "narrate_org_health").map((c) => c.args)).toEqual([FOUND]);
    expect(figures()).toEqual([
      ["Records owned by inactive users", "1,234", "across 1 deactivated owner"],
      ["Stale record flags", "7", "across 1 signal"],
      ["Data-quality issues", "0", "across 0 checks"],
      ["Referential gaps", "2", "across 1 gap"],
    ]);
    expect(screen.getByText(HEALTH_TEXTS.skipped)).toBeTruthy();
    expect(screen.getByRole("button", { name: HEALTH_TEXTS.rerun })).toBeTruthy();

    // Another org clears the figures and the summary.
    fireEvent.change(screen.getByRole("combobox", { name: "Org" }), { target: { value: "prod" } });
    expect(screen.queryByRole("region", { name: "Health summary" })).toBeNull();
    expect(figures()).toEqual([null, null, null, null]);
    expect(screen.getByText(HEALTH_TEXTS.before)).toBeTruthy();
    await runCheck();
    await screen.findByRole("region", { name: "Health summary" });
    expect(callsOf(fake, "analyse_data_quality").at(-1)!.args).toEqual({ connectionId: "prod" });
  });

  it("waits and shows its spinners while the check and then the summary run", async () => {
    let answer: (text: string) => void = () => {};
    renderTab(backEnd(FOUND, { narrate_org_health: () => new Promise<string>((done) => (answer = done)) }));
    await runCheck();
    expect(screen.getByText(HEALTH_TEXTS.running)).toBeTruthy();
    expect(await screen.findByText(HEALTH_TEXTS.summarising)).toBeTruthy();
    const button = screen.getByRole("button", { name: HEALTH_TEXTS.rerun }) as HTMLButtonElement;
    expect(button.disabled).toBe(true);
    answer("Done.");
    await screen.findByRole("region", { name: "Health summary" });
    expect(button.disabled).toBe(false);
  });

  it("shows a clean org as healthy: the verdict with a model, its own line without", async () => {
    const withModel = backEnd(CLEAN, { narrate_org_health: () => HEALTHY_VERDICT });
    renderTab(withModel);
    await runCheck();
    const box = await screen.findByRole("region", { name: "Health summary" });
    expect(within(box).getByText(HEALTHY_VERDICT)).toBeTruthy();
    cleanup();

    const without = backEnd(CLEAN, {}, null);
    renderTab(without);
    await runCheck();
    expect(await screen.findByText(HEALTH_TEXTS.healthy)).toBeTruthy();
    expect(screen.queryByText(HEALTH_TEXTS.noModel)).toBeNull();
    expect(screen.queryByText(HEALTH_TEXTS.skipped)).toBeNull();
    expect(callsOf(without, "narrate_org_health")).toHaveLength(0);
  });

  it("shows findings without a model under the note that the summary needs one, and asks for none", async () => {
    const fake = backEnd(FOUND, {}, null);
    renderTab(fake);
    await runCheck();
    expect(await screen.findByText(HEALTH_TEXTS.noModel)).toBeTruthy();
    expect(figures()[0]).toEqual(["Records owned by inactive users", "1,234", "across 1 deactivated owner"]);
    expect(callsOf(fake, "narrate_org_health")).toHaveLength(0);
  });

  it("keeps the figures shown and asks for no summary when an audit fails; names the first failure", async () => {
    let failing: string[] = [];
    // The data-quality audit answers last, so its failure comes after the gaps audit's.
    const failable =
      (name: string, value: unknown, delay = 0) =>
      async () => {
        if (delay) await new Promise((done) => setTimeout(done, delay));
        if (failing.includes(name)) throw { code: "API_ERROR", message: `${name} refused` };
        return value;
      };
    const fake = backEnd(FOUND, {
      analyse_inactive_owners: failable("inactive", FOUND.inactive),
      analyse_data_quality: failable("quality", FOUND.quality, 30),
      analyse_referential_gaps: failable("gaps", FOUND.gaps),
    });
    renderTab(fake);
    await runCheck();
    await screen.findByRole("region", { name: "Health summary" });

    failing = ["gaps", "quality"];
    await runCheck(HEALTH_TEXTS.rerun);
    await waitFor(() => expect(notices.errors).toEqual(["Health check failed: quality refused"]));
    // Every audit was asked once per check, and all had answered before the failure was shown.
    for (const name of AUDITS) expect(callsOf(fake, name), name).toHaveLength(2);
    expect(callsOf(fake, "narrate_org_health")).toHaveLength(1);
    expect(screen.getByRole("region", { name: "Health summary" })).toBeTruthy();
    expect(figures()[0]).toEqual(["Records owned by inactive users", "1,234", "across 1 deactivated owner"]);
    expect(screen.getByRole("button", { name: HEALTH_TEXTS.rerun })).toBeTruthy();
  });

  it("reports a failed summary and keeps the figures", async () => {
    renderTab(
      backEnd(FOUND, {
        narrate_org_health: () => {
          throw { code: "INFERENCE_ERROR", message: "no model loaded" };
        },
      }),
    );
    await runCheck();
    await waitFor(() => expect(notices.errors).toEqual(["Couldn't summarise: no model loaded"]));
    expect(figures()[3]).toEqual(["Referential gaps", "2", "across 1 gap"]);
    expect(screen.queryByRole("region", { name: "Health summary" })).toBeNull();
  });

  it("offers 'No connected org' and keeps the check disabled without a usable org", async () => {
    const fake = backEnd(FOUND, { list_connections: () => [{ id: "new", name: "New", status: "untested" }] });
    renderTab(fake);
    expect(await screen.findByRole("option", { name: "No connected org" })).toBeTruthy();
    expect((screen.getByRole("button", { name: HEALTH_TEXTS.run }) as HTMLButtonElement).disabled).toBe(true);
  });
});
