import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setTransport } from "../../bridge";
import type { EnrichmentProposal } from "../../bridge/enrichment";
import { createFakeTransport, type FakeTransport } from "../../bridge/fake-transport";
import { enrichmentProgressStore } from "../../stores/frame";
import { manageStore } from "../../stores/prefs";
import { Manage } from "../manage/Manage";
import { clearNotices, notices } from "../../lib/notify-recorder";
import { describeField } from "../../bridge/field-describe-fixture";

vi.mock("../../lib/notify", () => import("../../lib/notify-recorder"));

const field = (name: string, field_type: string, label = name) => describeField(name, field_type, { label });

function proposal(id: string, name: string, extra: Partial<EnrichmentProposal> = {}): EnrichmentProposal {
  return {
    id,
    record_id: `001${id}`,
    record_name: name,
    current_value: null,
    proposed_value: "Retail",
    source_url: `https://www.${name.toLowerCase()}.example.com`,
    snippet: "sells in shops",
    outcome: "proposed",
    created_at: 1,
    ...extra,
  };
}

function backEnd(count: number, rows: EnrichmentProposal[] = []) {
  let stored = [...rows];
  const fake = createFakeTransport({
    list_connections: () => [{ id: "demo", name: "Demo org", status: "connected" }],
    list_sobjects: () => [
      { name: "Contact", label: "Contact", queryable: true },
      { name: "Account", label: "Account", queryable: true },
    ],
    describe_object: () => ({
      name: "Account",
      label: "Account",
      label_plural: "Accounts",
      queryable: true,
      fields: [field("Website", "url"), field("Rating", "picklist"), field("Industry", "picklist")],
      child_relationships: [],
    }),
    get_org_stats: () => ({ daily_api_max: 15000, daily_api_remaining: 14000 }),
    count_enrichment_candidates: () => count,
    run_enrichment: () => Math.min(count, 5000),
    cancel_enrichment: () => null,
    list_enrichment_proposals: () => stored.filter((r) => r.outcome === "proposed"),
    list_enrichment_results: () => stored,
    reject_enrichment_proposals: ({ proposalIds }) => {
      stored = stored.filter((r) => !(proposalIds as string[]).includes(r.id));
      return null;
    },
    apply_enrichment: ({ proposalIds }) => {
      const ids = proposalIds as string[];
      stored = stored.filter((r) => !ids.includes(r.id) || r.record_name === "Bad");
      const failed = ids.filter((id) => rows.find((r) => r.id === id)?.record_name === "Bad").length;
      return { succeeded: ids.length - failed, failed, errors: failed ? ["bad value"] : [] };
    },
  });
  return fake;
}

function renderManage(fake: FakeTransport) {
  setTransport(fake);
  // The screen opens on its first tab; the Enrich tab is asked for as the sidebar's entry does.
  manageStore.getState().requestTab("enrich");
  const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  render(
    <QueryClientProvider client={client}>
      <Manage />
    </QueryClientProvider>,
  );
}

function callsOf(fake: FakeTransport, name: string) {
  return fake.calls.filter((c) => c.name === name);
}

beforeEach(() => {
  clearNotices();
  enrichmentProgressStore.setState({
    running: false,
    scope: null,
    crawl: { crawled: 0, total: 0 },
    progress: { done: 0, total: 0 },
    summary: null,
    completedAt: 0,
  });
});
afterEach(() => {
  cleanup();
  setTransport(null);
});

async function enrichReady() {
  const button = await screen.findByRole("button", { name: "Enrich" });
  await waitFor(() => expect((button as HTMLButtonElement).disabled).toBe(false));
  return button;
}

describe("Enrich tab", () => {
  it("defaults to Account, Website and Industry and starts a small run at once", async () => {
    const fake = backEnd(3);
    renderManage(fake);
    expect(await screen.findByRole("button", { name: /Account/ })).toBeTruthy();
    fireEvent.click(await enrichReady());
    await waitFor(() => expect(callsOf(fake, "run_enrichment")).toHaveLength(1));
    expect(callsOf(fake, "run_enrichment")[0]!.args).toEqual({
      connectionId: "demo",
      objectName: "Account",
      urlField: "Website",
      targetField: "Industry",
      mode: "blanks",
    });
    expect(enrichmentProgressStore.getState().running).toBe(true);
    expect(await screen.findByRole("button", { name: "Stop" })).toBeTruthy();
    await waitFor(() => expect(enrichmentProgressStore.getState().progress.total).toBe(3));
    fireEvent.click(screen.getByRole("button", { name: "Stop" }));
    await waitFor(() => expect(callsOf(fake, "cancel_enrichment")).toHaveLength(1));
    // The bars stay until the run reports its end.
    expect(screen.getByRole("progressbar", { name: "Crawling" })).toBeTruthy();
    enrichmentProgressStore.getState().finish({ total: 3, proposed: 1, skipped: 1, failed: 1 });
    expect(
      await screen.findByText("Done: 1 proposal, 1 unchanged/unknown, 1 couldn't be read."),
    ).toBeTruthy();
  });

  it.each([
    [
      "every record with a website has the field filled",
      4,
      'Nothing to enrich: every Account with a Website already has a value in Industry. Choose "Review populated too" to check those values.',
    ],
    ["no record has a website", 0, "Nothing to enrich: no Account has a Website to read."],
  ])("starts nothing for a count of 0 and says why: %s", async (_why, withAddress, text) => {
    const fake = backEnd(0);
    fake.handle("count_enrichment_candidates", ({ mode }) => (mode === "all" ? withAddress : 0));
    renderManage(fake);
    fireEvent.click(await enrichReady());
    await waitFor(() => expect(notices.infos).toEqual([text]));
    expect(callsOf(fake, "run_enrichment")).toHaveLength(0);
  });

  it("asks before a large run and caps it", async () => {
    const fake = backEnd(12_345);
    renderManage(fake);
    fireEvent.click(await enrichReady());
    const dialog = await screen.findByRole("dialog");
    expect(within(dialog).getByText("Enrich 5,000 records?")).toBeTruthy();
    expect(within(dialog).getByText("~3 / up to 25")).toBeTruthy();
    expect(await within(dialog).findByText("14,000 / 15,000")).toBeTruthy();
    fireEvent.click(within(dialog).getByRole("button", { name: "Cancel" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(callsOf(fake, "run_enrichment")).toHaveLength(0);
    fireEvent.click(await enrichReady());
    fireEvent.click(within(await screen.findByRole("dialog")).getByRole("button", { name: "Crawl 5,000" }));
    await waitFor(() => expect(callsOf(fake, "run_enrichment")).toHaveLength(1));
  });

  it("reviews proposals: all selected, reject, apply with a failure, other outcomes", async () => {
    const fake = backEnd(2, [
      proposal("a", "Acme"),
      proposal("b", "Bad", { current_value: "Energy", snippet: null }),
      proposal("c", "Cora", { outcome: "unreadable", proposed_value: null }),
      proposal("d", "Dune", { outcome: "parked", proposed_value: null }),
      proposal("e", "Eve", { source_url: `http://www.${"x".repeat(60)}.com` }),
    ]);
    renderManage(fake);
    expect(await screen.findByText("3 of 3 proposals selected")).toBeTruthy();
    expect(screen.getAllByText("(blank)")).toHaveLength(2);
    expect(screen.getByText("-")).toBeTruthy();
    expect(screen.getByText(`www.${"x".repeat(36)}`)).toBeTruthy();
    fireEvent.click(screen.getByLabelText("Select Eve"));
    expect(screen.getByText("2 of 3 proposals selected")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Apply 2 to Salesforce" }));
    // A refusal is no success: the notice says what was written, what was not and why. The sample org
    // answers writes but keeps nothing, and the notice says so too.
    await waitFor(() =>
      expect(notices.warnings).toEqual([
        "Applied 1 value, 1 failed (bad value). The sample org does not keep changes: a new query shows its original values again.",
      ]),
    );
    expect(notices.successes).toEqual([]);
    // The failed one stays, selected again with the rest.
    expect(await screen.findByText("2 of 2 proposals selected")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Reject" }));
    await waitFor(() => expect(screen.queryByRole("region", { name: "Proposals" })).toBeNull());
    expect(screen.queryByText("Acme")).toBeNull();

    const other = screen.getByRole("region", { name: "Other outcomes" });
    fireEvent.click(within(other).getByRole("button", { name: /Unreadable/ }));
    expect(within(other).getByText("Cora")).toBeTruthy();
    fireEvent.click(within(other).getByRole("button", { name: /Parked/ }));
    expect(within(other).queryByText("Cora")).toBeNull();
    expect(within(other).getByText("Dune")).toBeTruthy();
  });

  it("says how far an apply got when the write stopped part-way", async () => {
    const fake = backEnd(3, [proposal("a", "Acme"), proposal("b", "Bolt"), proposal("c", "Cora")]);
    fake.handle("apply_enrichment", () => ({
      succeeded: 1,
      failed: 0,
      errors: [],
      not_written: 2,
      stopped: {
        code: "SESSION_EXPIRED",
        message: "Salesforce has signed out this org. Reconnect it to carry on.",
      },
    }));
    renderManage(fake);
    fireEvent.click(await screen.findByRole("button", { name: "Apply 3 to Salesforce" }));
    await waitFor(() =>
      expect(notices.warnings).toEqual([
        "Applied 1 value, 2 not sent because the write stopped: Salesforce has signed out this org. Reconnect it to carry on. The sample org does not keep changes: a new query shows its original values again.",
      ]),
    );
    expect(notices.successes).toEqual([]);

    // Nothing written at all is an error, with the reason.
    clearNotices();
    fake.handle("apply_enrichment", () => ({
      succeeded: 0,
      failed: 3,
      errors: ["INVALID_OR_NULL_FOR_RESTRICTED_PICKLIST: bad value"],
    }));
    fireEvent.click(await screen.findByRole("button", { name: "Apply 3 to Salesforce" }));
    await waitFor(() =>
      expect(notices.errors).toEqual([
        "Nothing was applied, 3 failed (INVALID_OR_NULL_FOR_RESTRICTED_PICKLIST: bad value).",
      ]),
    );
    expect(notices.warnings).toEqual([]);
  });

  it("opens the tab a sidebar entry asked for", async () => {
    manageStore.getState().requestTab("enrich");
    renderManage(backEnd(1));
    expect((await screen.findByRole("tab", { name: "Enrich" })).getAttribute("aria-selected")).toBe("true");
    expect(manageStore.getState().requestedTab).toBeNull();
  });
});
