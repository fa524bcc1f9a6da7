import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { DataAnswer } from "../../bridge/assistant";
import { createFakeTransport, type FakeHandler, type FakeTransport } from "../../bridge/fake-transport";
import type { DataPoolRow } from "../../bridge/pools";
import { advancedStore } from "../../stores/prefs";
import { AskTab } from "./AskTab";
import { ASK_TEXTS } from "./ask-model";
import { callsOf, renderOver, unmountAll } from "./test-support";
import { clearNotices, notices } from "../../lib/notify-recorder";

vi.mock("../../lib/notify", () => import("../../lib/notify-recorder"));

const ORGS = [
  { id: "demo", name: "Demo org", status: "connected" },
  { id: "prod", name: "Production", status: "error" },
];

function pool(id: string, row_count: number, ageSeconds = 0): DataPoolRow {
  return {
    id,
    name: "Admin data",
    table_name: "users",
    source_file: "Salesforce · 4 objects",
    row_count,
    columns: [],
    created_at: Math.floor(Date.now() / 1000) - ageSeconds,
    syncable: true,
    last_synced_at: null,
    auto_sync_minutes: 0,
  };
}

const LONG = "A very long account description that goes on well past the width of its column";
const ANSWER: DataAnswer = {
  sql: 'SELECT "Name", "Description" FROM pool0."opportunities"',
  columns: ["Name", "Description"],
  rows: Array.from({ length: 150 }, (_, i) => [`Deal ${i + 1}`, i === 0 ? LONG : "-"]),
  truncated: false,
  answer: "**Deal 1** is owned by an inactive user.",
  steps: [],
};

/** The demo org has a pool unless `pools` says otherwise; `extra` replaces single commands. */
function backEnd(
  extra: Record<string, FakeHandler> = {},
  pools: Record<string, DataPoolRow | null> = { demo: pool("pool-demo", 12_345, 300) },
  model: string | null = "tiny",
): FakeTransport {
  return createFakeTransport({
    list_connections: () => ORGS,
    ensure_active_ai_model: () => model,
    stt_status: () => ({ recommendedId: "whisper-base-en", ready: true, models: [] }),
    get_admin_pool: ({ connectionId }) => pools[connectionId as string] ?? null,
    build_admin_pool: ({ connectionId }) => {
      const built = pool(`pool-${connectionId}-new`, 42);
      pools[connectionId as string] = built;
      return built;
    },
    ask_data_pool: () => ANSWER,
    ...extra,
  });
}

const renderTab = (fake: FakeTransport) => renderOver(fake, <AskTab />);
const box = () => screen.getByRole("textbox", { name: "Question" }) as HTMLInputElement;
const askButton = () => screen.getByRole("button", { name: "Ask" }) as HTMLButtonElement;

async function type(text: string) {
  const input = await screen.findByRole("textbox", { name: "Question" });
  fireEvent.change(input, { target: { value: text } });
}

beforeEach(() => {
  clearNotices();
});
afterEach(() => {
  unmountAll();
  advancedStore.setState({ voiceAutoSend: true });
});

describe("the Ask tab", () => {
  it("shows only the activation hint without a chat model", async () => {
    const fake = backEnd({}, undefined, null);
    renderTab(fake);
    expect(await screen.findByText(ASK_TEXTS.noModel)).toBeTruthy();
    expect(screen.queryByRole("textbox")).toBeNull();
    expect(screen.queryByRole("combobox")).toBeNull();
    expect(callsOf(fake, "get_admin_pool")).toHaveLength(0);
  });

  it("builds the admin data where there is none, and asks nothing until it is there", async () => {
    let finish: () => void = () => {};
    const pools: Record<string, DataPoolRow | null> = { demo: null };
    const fake = backEnd(
      {
        build_admin_pool: () =>
          new Promise<DataPoolRow>((done) => {
            finish = () => {
              pools.demo = pool("pool-demo", 20_000);
              done(pools.demo);
            };
          }),
      },
      pools,
    );
    renderTab(fake);
    const example = await screen.findByText(`"${ASK_TEXTS.example}"`);
    expect(example.tagName).toBe("EM");
    expect(example.parentElement!.textContent).toBe(`${ASK_TEXTS.noPool}"${ASK_TEXTS.example}"`);
    await type("who owns Acme?");
    expect(askButton().disabled).toBe(true);
    fireEvent.keyDown(box(), { key: "Enter" });
    expect(callsOf(fake, "ask_data_pool")).toHaveLength(0);

    const build = screen.getByRole("button", { name: ASK_TEXTS.build }) as HTMLButtonElement;
    fireEvent.click(build);
    expect(await screen.findByText(ASK_TEXTS.building)).toBeTruthy();
    expect(build.disabled).toBe(true);
    expect(screen.queryByText(`"${ASK_TEXTS.example}"`)).toBeNull();
    expect(callsOf(fake, "build_admin_pool")[0]!.args).toEqual({ connectionId: "demo" });
    act(() => finish());
    expect(await screen.findByText("20,000 records · built just now")).toBeTruthy();
    expect(notices.successes).toEqual([ASK_TEXTS.built]);
    expect(screen.getByText(ASK_TEXTS.firstQuestion)).toBeTruthy();
    expect(screen.getByRole("button", { name: ASK_TEXTS.refresh })).toBeTruthy();
    expect(askButton().disabled).toBe(false);
  });

  it("names every object and field the build left out, with the org's reason", async () => {
    const pools: Record<string, DataPoolRow | null> = { demo: null };
    const fake = backEnd(
      {
        build_admin_pool: () => {
          pools.demo = pool("pool-demo", 12);
          return {
            ...pools.demo,
            left_out: [
              { object: "Contact", field: "Title", reason: "not visible to your user" },
              {
                object: "Opportunity",
                field: null,
                reason: "SOQL failed (400 Bad Request): INVALID_TYPE: sObject type is not supported",
              },
            ],
          };
        },
      },
      pools,
    );
    renderTab(fake);
    fireEvent.click(await screen.findByRole("button", { name: ASK_TEXTS.build }));
    expect(await screen.findByText("12 records · built just now")).toBeTruthy();
    expect(screen.getByRole("status").textContent).toBe(
      `${ASK_TEXTS.leftOut}Contact.Title (not visible to your user); Opportunity (SOQL failed (400 Bad ` +
        "Request): INVALID_TYPE: sObject type is not supported).",
    );
  });

  it("reports a failed build and reads the pool again, which the failure has removed", async () => {
    const pools: Record<string, DataPoolRow | null> = { demo: pool("pool-demo", 7, 7_200) };
    const fake = backEnd(
      {
        build_admin_pool: () => {
          pools.demo = null;
          throw { code: "VALIDATION_ERROR", message: "couldn't fetch any admin data from this org" };
        },
      },
      pools,
    );
    renderTab(fake);
    expect(await screen.findByText("7 records · built 2h ago")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: ASK_TEXTS.refresh }));
    await waitFor(() =>
      expect(notices.errors).toEqual([
        "Couldn't build admin data: couldn't fetch any admin data from this org",
      ]),
    );
    expect(await screen.findByRole("button", { name: ASK_TEXTS.build })).toBeTruthy();
    expect(screen.queryByText(/records · built/)).toBeNull();
    expect(notices.successes).toEqual([]);
  });

  it("asks over the admin pool alone with no history, and shows the answer with its query and rows", async () => {
    let answer: (a: DataAnswer) => void = () => {};
    const fake = backEnd({ ask_data_pool: () => new Promise<DataAnswer>((done) => (answer = done)) });
    renderTab(fake);
    await screen.findByText(ASK_TEXTS.firstQuestion);
    await type("  which deals have inactive owners?  ");
    fireEvent.keyDown(box(), { key: "Enter" });
    const turn = await screen.findByTestId("ask-turn");
    expect(within(turn).getByText("which deals have inactive owners?")).toBeTruthy();
    expect(within(turn).getByText(ASK_TEXTS.thinking)).toBeTruthy();
    expect(box().value).toBe("");
    expect(screen.queryByText(ASK_TEXTS.firstQuestion)).toBeNull();
    // One question at a time.
    await type("and the next one?");
    expect(askButton().disabled).toBe(true);
    fireEvent.keyDown(box(), { key: "Enter" });
    expect(callsOf(fake, "ask_data_pool").map((c) => c.args)).toEqual([
      { poolIds: ["pool-demo"], question: "which deals have inactive owners?", history: [] },
    ]);

    act(() => answer(ANSWER));
    expect((await within(turn).findByText("Deal 1")).tagName).toBe("STRONG");
    fireEvent.click(within(turn).getByRole("button", { name: ASK_TEXTS.toggle }));
    expect(within(turn).getByText(ANSWER.sql)).toBeTruthy();
    expect(
      within(turn)
        .getAllByRole("columnheader")
        .map((h) => h.textContent),
    ).toEqual(["Name", "Description"]);
    // Every row is there, and each value carries its whole text as its tooltip.
    expect(within(turn).getAllByRole("row")).toHaveLength(151);
    expect(within(turn).getByText(LONG).getAttribute("title")).toBe(LONG);
    expect(within(turn).queryByText(/^Showing first/)).toBeNull();

    // The next question stands alone too.
    fireEvent.click(askButton());
    await waitFor(() => expect(screen.getAllByTestId("ask-turn")).toHaveLength(2));
    expect(callsOf(fake, "ask_data_pool").at(-1)!.args).toEqual({
      poolIds: ["pool-demo"],
      question: "and the next one?",
      history: [],
    });
  });

  it("answers a failed question with its apology and no notification; an answer without a query has no data", async () => {
    let fail = true;
    renderTab(
      backEnd({
        ask_data_pool: () => {
          if (fail) throw { code: "INFERENCE_ERROR", message: "could not produce a working query: x" };
          return { ...ANSWER, sql: "", columns: [], rows: [], answer: "Nothing to query." };
        },
      }),
    );
    await type("gibberish");
    await waitFor(() => expect(askButton().disabled).toBe(false));
    fireEvent.click(askButton());
    expect(await screen.findByText(ASK_TEXTS.failed)).toBeTruthy();
    expect(notices.errors).toEqual([]);
    fail = false;
    await type("hello");
    fireEvent.click(askButton());
    expect(await screen.findByText("Nothing to query.")).toBeTruthy();
    expect(screen.queryByRole("button", { name: ASK_TEXTS.toggle })).toBeNull();
  });

  it("clears the conversation for another org, dropping a late answer, and reads that org's pool", async () => {
    let answer: (a: DataAnswer) => void = () => {};
    const fake = backEnd(
      { ask_data_pool: () => new Promise<DataAnswer>((done) => (answer = done)) },
      { demo: pool("pool-demo", 1), prod: null },
    );
    renderTab(fake);
    await screen.findByText(ASK_TEXTS.firstQuestion);
    await type("who owns Acme?");
    fireEvent.click(askButton());
    await screen.findByTestId("ask-turn");
    fireEvent.change(screen.getByRole("combobox", { name: "Org" }), { target: { value: "prod" } });
    expect(screen.queryByTestId("ask-turn")).toBeNull();
    expect(await screen.findByRole("button", { name: ASK_TEXTS.build })).toBeTruthy();
    act(() => answer(ANSWER));
    await Promise.resolve();
    expect(screen.queryByTestId("ask-turn")).toBeNull();
    expect(callsOf(fake, "get_admin_pool").map((c) => c.args)).toEqual([
      { connectionId: "demo" },
      { connectionId: "prod" },
    ]);
  });

  it("appends a transcript to the question and sends it at once when voice auto-send is on", async () => {
    const fake = backEnd();
    renderTab(fake);
    await screen.findByText(ASK_TEXTS.firstQuestion);
    advancedStore.setState({ voiceAutoSend: false });
    await type("which accounts   ");
    await screen.findByTestId("mic-button");
    act(() => fake.emit("dictation:result", { text: "have no contacts" }));
    expect(box().value).toBe("which accounts have no contacts");
    expect(callsOf(fake, "ask_data_pool")).toHaveLength(0);

    advancedStore.setState({ voiceAutoSend: true });
    act(() => fake.emit("dictation:result", { text: "in Europe" }));
    await waitFor(() =>
      expect(callsOf(fake, "ask_data_pool").map((c) => c.args.question)).toEqual([
        "which accounts have no contacts in Europe",
      ]),
    );
  });

  it("offers 'No connected org' and keeps the build disabled without a usable org", async () => {
    renderTab(backEnd({ list_connections: () => [{ id: "new", name: "New", status: "untested" }] }));
    expect(await screen.findByRole("option", { name: "No connected org" })).toBeTruthy();
    expect((screen.getByRole("button", { name: ASK_TEXTS.build }) as HTMLButtonElement).disabled).toBe(true);
  });
});
