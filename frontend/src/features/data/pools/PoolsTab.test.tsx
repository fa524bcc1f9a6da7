import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { Router } from "wouter";
import { memoryLocation } from "wouter/memory-location";
import { setTransport } from "../../../bridge";
import { createFakeTransport, type FakeHandler } from "../../../bridge/fake-transport";
import type { DataPoolRow } from "../../../bridge/pools";
import { PoolsTab } from "./PoolsTab";
import { clearNotices, notices } from "../../../lib/notify-recorder";

vi.mock("../../../lib/notify", () => import("../../../lib/notify-recorder"));

const pool = (id: string, name: string, extra: Partial<DataPoolRow> = {}): DataPoolRow => ({
  id,
  name,
  table_name: "accounts",
  source_file: "Salesforce query",
  row_count: 250,
  columns: ["Id", "Name"],
  created_at: Math.floor(Date.now() / 1000) - 90,
  syncable: true,
  last_synced_at: null,
  auto_sync_minutes: 0,
  ...extra,
});

/** A pool register in memory with one table of `rows` rows per pool. */
function backEnd(pools: DataPoolRow[], handlers: Record<string, FakeHandler> = {}, rows = 250) {
  const fake = createFakeTransport({
    list_data_pools: () => pools.map((p) => ({ ...p })),
    delete_data_pool: ({ poolId }) => {
      pools.splice(
        pools.findIndex((p) => p.id === poolId),
        1,
      );
      return null;
    },
    rename_data_pool: ({ poolId, name }) => {
      const p = pools.find((x) => x.id === poolId);
      if (p) p.name = name as string;
      return null;
    },
    dashboard_tiles_for_pool: () => 0,
    list_threads: () => [],
    describe_data_pool: () => ({
      tables: [
        { name: "accounts", row_count: rows, columns: [{ name: "Id", sql_type: "VARCHAR", samples: [] }] },
      ],
    }),
    preview_data_pool_table: ({ offset, limit }) => {
      const from = offset as number;
      const to = Math.min(rows, from + (limit as number));
      return {
        table: "accounts",
        columns: ["Id", "Name"],
        rows: Array.from({ length: Math.max(0, to - from) }, (_, i) => [
          `id-${from + i}`,
          `Account ${from + i}`,
        ]),
        total_rows: rows,
      };
    },
    ...handlers,
  });
  setTransport(fake);
  return fake;
}

function renderTab(
  props: { openPoolId?: string | null; onOpened?: () => void } = {},
  client = new QueryClient({ defaultOptions: { queries: { retry: false } } }),
) {
  const location = memoryLocation({ path: "/data?tab=pools", record: true });
  render(
    <QueryClientProvider client={client}>
      <Router hook={location.hook} searchHook={location.searchHook}>
        <PoolsTab {...props} />
      </Router>
    </QueryClientProvider>,
  );
  return location;
}

afterEach(() => {
  cleanup();
  setTransport(null);
  clearNotices();
});

const calls = (fake: ReturnType<typeof backEnd>, name: string) =>
  fake.calls.filter((c) => c.name === name).map((c) => c.args);

describe("the Data Pools tab", { timeout: 30_000 }, () => {
  it("says how to make a pool when there is none", async () => {
    backEnd([]);
    renderTab();
    await screen.findByText(/No data pools yet\. Run a query in/);
    expect(screen.getByText("Save as Data Pool").tagName).toBe("STRONG");
  });

  it("shows each pool's size and the age since it was made", async () => {
    backEnd([pool("p1", "Pipeline", { row_count: 12_345, columns: ["a", "b", "c"] })]);
    renderTab();
    const card = await screen.findByRole("article", { name: "Pipeline" });
    expect(within(card).getByText(/12.345 rows · 3 columns/)).toBeTruthy();
    expect(within(card).getByText("Synced 1m ago")).toBeTruthy();
    expect(within(card).getByText("Live")).toBeTruthy();
  });

  it("asks before deleting even a pool no dashboard tile reads, and deletes only when confirmed", async () => {
    const fake = backEnd([pool("p1", "Pipeline"), pool("p2", "Accounts")]);
    renderTab();
    const card = await screen.findByRole("article", { name: "Pipeline" });
    fireEvent.click(within(card).getByRole("button", { name: "Delete pool" }));
    const dialog = await screen.findByRole("dialog", { name: "Delete this data pool?" });
    expect(dialog.textContent).toContain("Pipeline and the rows it holds will be deleted.");
    expect(calls(fake, "dashboard_tiles_for_pool")).toEqual([{ poolId: "p1" }]);
    expect(calls(fake, "delete_data_pool")).toEqual([]);
    fireEvent.click(within(dialog).getByRole("button", { name: "Delete pool" }));
    await waitFor(() => expect(calls(fake, "delete_data_pool")).toEqual([{ poolId: "p1" }]));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    await waitFor(() => expect(screen.queryByRole("article", { name: "Pipeline" })).toBeNull());
    expect(screen.getByRole("article", { name: "Accounts" })).toBeTruthy();
  });

  it("asks before deleting a pool that feeds one tile, and deletes only when confirmed", async () => {
    const fake = backEnd([pool("p1", "Pipeline")], { dashboard_tiles_for_pool: () => 1 });
    renderTab();
    const card = await screen.findByRole("article", { name: "Pipeline" });
    fireEvent.click(within(card).getByRole("button", { name: "Delete pool" }));
    const dialog = await screen.findByRole("dialog", { name: "Delete this data pool?" });
    const sentence = within(dialog).getByText(/which will be removed with it/).parentElement;
    expect(sentence?.textContent).toBe(
      "Pipeline feeds 1 dashboard tile, which will be removed with it. This can't be undone.",
    );
    // The pool and what it takes with it stand out.
    expect(within(dialog).getByText("Pipeline").tagName).toBe("STRONG");
    expect(within(dialog).getByText("1 dashboard tile").tagName).toBe("STRONG");
    fireEvent.click(within(dialog).getByRole("button", { name: "Cancel" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(calls(fake, "delete_data_pool")).toEqual([]);

    fireEvent.click(within(card).getByRole("button", { name: "Delete pool" }));
    const again = await screen.findByRole("dialog", { name: "Delete this data pool?" });
    fireEvent.click(within(again).getByRole("button", { name: "Delete pool & tiles" }));
    await waitFor(() => expect(calls(fake, "delete_data_pool")).toEqual([{ poolId: "p1" }]));
    await screen.findByText(/No data pools yet/);
  });

  it("asks without a tile count when the count fails, and never deletes unasked", async () => {
    const fake = backEnd([pool("p1", "Pipeline")], {
      dashboard_tiles_for_pool: () => {
        throw { code: "DB_ERROR", message: "DB lock poisoned" };
      },
    });
    renderTab();
    const card = await screen.findByRole("article", { name: "Pipeline" });
    fireEvent.click(within(card).getByRole("button", { name: "Delete pool" }));
    const dialog = await screen.findByRole("dialog", { name: "Delete this data pool?" });
    expect(within(dialog).getByText(/will be deleted/).parentElement?.textContent).toBe(
      "Pipeline will be deleted, with any conversations and dashboard tiles that use it. This can't be undone.",
    );
    expect(calls(fake, "delete_data_pool")).toEqual([]);
    fireEvent.click(within(dialog).getByRole("button", { name: "Delete pool" }));
    await waitFor(() => expect(calls(fake, "delete_data_pool")).toEqual([{ poolId: "p1" }]));
  });

  it("asks before deleting a pool that conversations use, naming them and the tiles, and then forgets them", async () => {
    const thread = (id: string, poolIds: string | null) => ({
      id,
      kind: "assistant",
      title: id,
      pool_ids: poolIds,
      created_at: 1,
      updated_at: 1,
    });
    const threads = [thread("t1", '["p1"]'), thread("t2", '["p2","p1"]'), thread("t3", '["p2"]')];
    const fake = backEnd([pool("p1", "Pipeline"), pool("p2", "Accounts")], {
      dashboard_tiles_for_pool: () => 5,
      list_threads: ({ kind }) => (kind === "assistant" ? threads : []),
    });
    const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
    // What the Assistant screen read before the delete, still cached.
    client.setQueryData(["chat_threads", "assistant"], threads);
    client.setQueryData(["chat_messages", "t1"], []);
    renderTab({}, client);
    const card = await screen.findByRole("article", { name: "Pipeline" });
    fireEvent.click(within(card).getByRole("button", { name: "Delete pool" }));
    const dialog = await screen.findByRole("dialog", { name: "Delete this data pool?" });
    expect(within(dialog).getByText(/which will be deleted with it/).parentElement?.textContent).toBe(
      "Pipeline is used by 2 conversations and 5 dashboard tiles, which will be deleted with it. This can't be undone.",
    );
    expect(within(dialog).getByText("2 conversations").tagName).toBe("STRONG");
    expect(calls(fake, "list_threads")).toEqual([{ kind: "assistant" }, { kind: "coach" }]);
    expect(calls(fake, "delete_data_pool")).toEqual([]);

    fireEvent.click(within(dialog).getByRole("button", { name: "Delete pool, conversations & tiles" }));
    await waitFor(() => expect(calls(fake, "delete_data_pool")).toEqual([{ poolId: "p1" }]));
    await waitFor(() => expect(client.getQueryData(["chat_threads", "assistant"])).toBeUndefined());
    expect(client.getQueryData(["chat_messages", "t1"])).toBeUndefined();
  });

  it("reports a failed delete and keeps the pool", async () => {
    backEnd([pool("p1", "Pipeline")], {
      delete_data_pool: () => {
        throw { code: "DB_ERROR", message: "failed to delete pool: busy" };
      },
    });
    renderTab();
    const card = await screen.findByRole("article", { name: "Pipeline" });
    fireEvent.click(within(card).getByRole("button", { name: "Delete pool" }));
    const dialog = await screen.findByRole("dialog", { name: "Delete this data pool?" });
    fireEvent.click(within(dialog).getByRole("button", { name: "Delete pool" }));
    await waitFor(() => expect(notices.shown).toEqual(["Couldn't delete pool: failed to delete pool: busy"]));
    expect(screen.getByRole("article", { name: "Pipeline" })).toBeTruthy();
  });

  it("renames on Enter, and calls nothing for blanks, the same name or Escape", async () => {
    const fake = backEnd([pool("p1", "Pipeline")]);
    renderTab();
    const card = await screen.findByRole("article", { name: "Pipeline" });
    const edit = async (text: string, key: string) => {
      fireEvent.click(within(card).getByRole("button", { name: "Rename pool" }));
      const field = within(card).getByLabelText("Pool name") as HTMLInputElement;
      expect(field.value).toBe("Pipeline");
      fireEvent.change(field, { target: { value: text } });
      fireEvent.keyDown(field, { key });
      if (key === "Enter") fireEvent.blur(field);
      await waitFor(() => expect(within(card).queryByLabelText("Pool name")).toBeNull());
    };
    await edit("   ", "Enter");
    await edit(" Pipeline ", "Enter");
    await edit("Other", "Escape");
    expect(calls(fake, "rename_data_pool")).toEqual([]);
    expect(within(card).getByText("Pipeline")).toBeTruthy();
    await edit("  Q3 pipeline ", "Enter");
    expect(calls(fake, "rename_data_pool")).toEqual([{ poolId: "p1", name: "Q3 pipeline" }]);
    await screen.findByRole("article", { name: "Q3 pipeline" });
  });

  it("syncs a pool and says how many rows it now holds", async () => {
    const fake = backEnd([pool("p1", "Pipeline")], {
      sync_data_pool: ({ poolId }) => pool(poolId as string, "Pipeline", { row_count: 1_500 }),
    });
    renderTab();
    const card = await screen.findByRole("article", { name: "Pipeline" });
    fireEvent.click(within(card).getByRole("button", { name: "Sync now" }));
    await waitFor(() =>
      expect(notices.shown).toEqual([expect.stringMatching(/^Synced "Pipeline" - 1.500 rows$/)]),
    );
    expect(calls(fake, "sync_data_pool")).toEqual([{ poolId: "p1" }]);
  });

  it("stores the chosen auto-sync interval", async () => {
    const fake = backEnd([pool("p1", "Pipeline")]);
    renderTab();
    const card = await screen.findByRole("article", { name: "Pipeline" });
    fireEvent.change(within(card).getByRole("combobox"), { target: { value: "360" } });
    await waitFor(() =>
      expect(calls(fake, "set_data_pool_auto_sync")).toEqual([{ poolId: "p1", minutes: 360 }]),
    );
  });

  it("says how many values the workbook export had to cut to fit a cell", async () => {
    const fake = backEnd([pool("p1", "Pipeline")], {
      "plugin:dialog.save": () => "/tmp/Pipeline.xlsx",
      export_data_pool: () => ({
        path: "/tmp/Pipeline.xlsx",
        sheets: [
          { table: "accounts", sheet_name: "accounts", rows: 250, truncated: false, cut_cells: 2 },
          { table: "notes", sheet_name: "notes", rows: 4, truncated: false, cut_cells: 1 },
          { table: "users", sheet_name: "users", rows: 3, truncated: false, cut_cells: 0 },
        ],
        cut_cells: 3,
      }),
    });
    renderTab();
    const card = await screen.findByRole("article", { name: "Pipeline" });
    fireEvent.click(within(card).getByRole("button", { name: "Export to Excel" }));
    await waitFor(() =>
      expect(calls(fake, "export_data_pool")).toEqual([
        { poolId: "p1", destPath: "/tmp/Pipeline.xlsx", replace: true },
      ]),
    );
    await waitFor(() =>
      expect(notices.shown).toEqual([
        "Exported 257 rows across 3 sheets to /tmp/Pipeline.xlsx. 3 values in accounts, notes were longer than the 32,767 characters an Excel cell holds and were cut to fit.",
      ]),
    );
  });

  it("re-reads the list when a pool was synced in the background", async () => {
    const pools = [pool("p1", "Pipeline")];
    const fake = backEnd(pools);
    renderTab();
    await screen.findByRole("article", { name: "Pipeline" });
    pools[0] = pool("p1", "Pipeline", { row_count: 7 });
    fake.emit("data_pool:synced", "p1");
    await screen.findByText(/^7 rows/);
  });
});

describe("the pool viewer", { timeout: 30_000 }, () => {
  const open = async () => {
    const card = await screen.findByRole("article", { name: "Pipeline" });
    fireEvent.click(within(card).getByRole("button", { name: "View data" }));
    return screen.findByRole("dialog", { name: "Pipeline" });
  };

  it("pages a table of 250 rows by 100, without chips for a single table", async () => {
    const fake = backEnd([pool("p1", "Pipeline")]);
    renderTab();
    const dialog = await open();
    await within(dialog).findByText("1–100 of 250");
    expect(within(dialog).getByText("Page 1 of 3")).toBeTruthy();
    expect(within(dialog).queryByRole("group", { name: "Tables" })).toBeNull();
    expect((within(dialog).getByRole("button", { name: "Previous" }) as HTMLButtonElement).disabled).toBe(
      true,
    );
    fireEvent.click(within(dialog).getByRole("button", { name: "Next" }));
    await within(dialog).findByText("101–200 of 250");
    fireEvent.click(within(dialog).getByRole("button", { name: "Next" }));
    await within(dialog).findByText("201–250 of 250");
    expect(within(dialog).getByText("Page 3 of 3")).toBeTruthy();
    expect((within(dialog).getByRole("button", { name: "Next" }) as HTMLButtonElement).disabled).toBe(true);
    expect(within(dialog).getByTitle("Account 249")).toBeTruthy();
    expect(calls(fake, "preview_data_pool_table").map((a) => a.offset)).toEqual([0, 100, 200]);
    expect(calls(fake, "preview_data_pool_table")[0]).toEqual({
      poolId: "p1",
      table: "accounts",
      limit: 100,
      offset: 0,
    });
  });

  it("shows no pager for exactly 100 rows and 'No rows' for an empty table", async () => {
    backEnd([pool("p1", "Pipeline")], {}, 100);
    renderTab();
    let dialog = await open();
    await within(dialog).findByText("1–100 of 100");
    expect(within(dialog).queryByRole("button", { name: "Next" })).toBeNull();
    cleanup();
    backEnd([pool("p1", "Pipeline")], {}, 0);
    renderTab();
    dialog = await open();
    await within(dialog).findByText("No rows");
  });

  it("offers a chip per table and starts a chosen table at its first page", async () => {
    backEnd([pool("p1", "Pipeline")], {
      describe_data_pool: () => ({
        tables: [
          { name: "accounts", row_count: 250, columns: [] },
          { name: "opportunities", row_count: 3, columns: [] },
        ],
      }),
    });
    renderTab();
    const dialog = await open();
    const chips = await within(dialog).findByRole("group", { name: "Tables" });
    await within(dialog).findByText("1–100 of 250");
    expect(
      within(chips)
        .getByRole("button", { name: /accounts/ })
        .getAttribute("aria-pressed"),
    ).toBe("true");
    fireEvent.click(within(dialog).getByRole("button", { name: "Next" }));
    await within(dialog).findByText("101–200 of 250");
    fireEvent.click(within(chips).getByRole("button", { name: /opportunities/ }));
    await waitFor(() =>
      expect(
        within(chips)
          .getByRole("button", { name: /opportunities/ })
          .getAttribute("aria-pressed"),
      ).toBe("true"),
    );
    await within(dialog).findByText("1–100 of 250");
  });

  it("says so for a pool without tables and disables its export", async () => {
    backEnd([pool("p1", "Pipeline")], { describe_data_pool: () => ({ tables: [] }) });
    renderTab();
    const dialog = await open();
    await within(dialog).findByText("This pool has no tables in it.");
    expect(
      (within(dialog).getByRole("button", { name: "Export to Excel" }) as HTMLButtonElement).disabled,
    ).toBe(true);
  });

  it("opens the pool the Overview asked for once the list holds it, then clears the request", async () => {
    backEnd([pool("p1", "Pipeline")]);
    const onOpened = vi.fn();
    renderTab({ openPoolId: "p1", onOpened });
    await screen.findByRole("dialog", { name: "Pipeline" });
    expect(onOpened).toHaveBeenCalledTimes(1);
  });
});
