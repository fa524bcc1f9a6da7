import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { Router } from "wouter";
import { memoryLocation } from "wouter/memory-location";
import { setTransport } from "../../bridge";
import type { ChatMessage, ChatThread, DataAnswer } from "../../bridge/assistant";
import { createFakeTransport } from "../../bridge/fake-transport";
import { Assistant } from "./Assistant";
import { clearNotices, notices } from "../../lib/notify-recorder";

vi.mock("../../lib/notify", () => import("../../lib/notify-recorder"));

const POOLS = [
  { id: "p1", name: "Opportunities", row_count: 10 },
  { id: "p2", name: "Accounts", row_count: 4 },
];

const answer = (text: string): DataAnswer => ({
  sql: "SELECT 1",
  columns: ["n"],
  rows: [["1"]],
  truncated: false,
  answer: text,
  steps: [],
});

/** Threads and messages in memory; `ask_data_pool` waits until the test settles it. */
function backEnd(threads: ChatThread[] = [], messages: ChatMessage[] = []) {
  let settle: (a: DataAnswer) => void = () => {};
  let n = 0;
  const fake = createFakeTransport({
    ensure_active_ai_model: () => "tiny",
    stt_status: () => ({ recommendedId: "w", ready: false, models: [] }),
    list_data_pools: () => POOLS,
    list_threads: ({ kind }) => threads.filter((t) => t.kind === kind),
    create_thread: ({ kind, title, poolIds }) => {
      const t = {
        id: `th-${++n}`,
        kind,
        title,
        pool_ids: poolIds,
        created_at: 1,
        updated_at: 1,
      } as ChatThread;
      threads.unshift(t);
      return t;
    },
    list_messages: ({ threadId }) => messages.filter((m) => m.thread_id === threadId),
    append_message: ({ threadId, message }) => {
      const m = { id: `m-${++n}`, thread_id: threadId, created_at: 2, ...(message as object) } as ChatMessage;
      messages.push(m);
      return m;
    },
    set_thread_pools: () => null,
    ask_data_pool: () => new Promise<DataAnswer>((resolve) => (settle = resolve)),
  });
  return { fake, threads, messages, settle: (a: DataAnswer) => settle(a) };
}

function renderScreen(fake: ReturnType<typeof backEnd>["fake"], path = "/assistant") {
  setTransport(fake);
  const [route, search] = path.split("?");
  const { hook, searchHook } = memoryLocation({ path: route!, searchPath: search ?? "" } as never);
  const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  render(
    <QueryClientProvider client={client}>
      <Router hook={hook} searchHook={searchHook}>
        <Assistant />
      </Router>
    </QueryClientProvider>,
  );
}

const panel = () => screen.getByRole("complementary", { name: "Saved chats" });

afterEach(() => {
  cleanup();
  clearNotices();
});

describe("the Assistant screen", () => {
  it("opens on the tab the address names, as after a reload", async () => {
    renderScreen(backEnd().fake, "/assistant?tab=prompts");
    expect(await screen.findByRole("tab", { name: "Prompts", selected: true })).toBeTruthy();
  });

  it("stores a result in the thread it was sent in, never in the conversation opened meanwhile", async () => {
    const be = backEnd();
    renderScreen(be.fake);
    await screen.findByRole("tab", { name: "Assistant" });
    await screen.findByText("Opportunities");
    fireEvent.click(screen.getByRole("radio", { name: "Answer" }));
    const box = screen.getByLabelText("Message");
    fireEvent.change(box, { target: { value: "How many deals?" } });
    fireEvent.keyDown(box, { key: "Enter" });
    await screen.findByText("Thinking…");
    await waitFor(() => expect(be.threads).toHaveLength(1));
    expect(be.threads[0]).toMatchObject({ title: "How many deals?", pool_ids: '["p1"]' });

    fireEvent.click(within(panel()).getByRole("button", { name: "New chat" }));
    await screen.findByText("Try asking…");
    be.settle(answer("Twelve deals."));
    await waitFor(() => expect(be.messages).toHaveLength(1));
    expect(be.messages[0]).toMatchObject({ thread_id: "th-1", role: "assistant", kind: "qa" });
    expect(JSON.parse(be.messages[0]!.payload)).toMatchObject({ kind: "qa", question: "How many deals?" });
    expect(screen.queryByText("Twelve deals.")).toBeNull();
    expect(screen.getByText("Try asking…")).toBeTruthy();

    fireEvent.click(await within(panel()).findByText("How many deals?"));
    await screen.findByText("Twelve deals.");
  });

  it("opens the latest thread with its deleted pools dropped, skipping payloads it cannot read", async () => {
    const thread: ChatThread = {
      id: "old",
      kind: "assistant",
      title: "Earlier chat",
      pool_ids: '["gone","p2"]',
      created_at: 1,
      updated_at: 1,
    };
    const stored = (payload: string): ChatMessage => ({
      id: payload.slice(0, 8),
      thread_id: "old",
      role: "assistant",
      kind: "qa",
      payload,
      created_at: 1,
    });
    const be = backEnd(
      [thread],
      [
        stored(
          JSON.stringify({
            kind: "qa",
            id: "turn-1",
            question: "Old question",
            answer: answer("Old answer."),
          }),
        ),
        stored("{broken"),
        stored(JSON.stringify({ kind: "poem", id: "turn-2", text: "x" })),
      ],
    );
    renderScreen(be.fake);
    await screen.findByText("Old answer.");
    expect(screen.getAllByTestId("turn")).toHaveLength(1);
    expect(screen.getByRole("button", { name: /Accounts/ })).toBeTruthy();
  });

  it("keeps a turn sent while a reopened thread's messages are still loading, after the stored ones", async () => {
    const thread: ChatThread = {
      id: "old",
      kind: "assistant",
      title: "Earlier chat",
      pool_ids: '["p1"]',
      created_at: 1,
      updated_at: 1,
    };
    const old = JSON.stringify({
      kind: "qa",
      id: "turn-1",
      question: "Old question",
      answer: answer("Old."),
    });
    const be = backEnd([thread]);
    let release: () => void = () => {};
    be.fake.handle(
      "list_messages",
      () =>
        new Promise((resolve) => {
          release = () =>
            resolve([
              { id: "m1", thread_id: "old", role: "assistant", kind: "qa", payload: old, created_at: 1 },
            ]);
        }),
    );
    renderScreen(be.fake);
    await waitFor(() => expect(be.fake.calls.some((c) => c.name === "list_messages")).toBe(true));
    fireEvent.click(screen.getByRole("radio", { name: "Answer" }));
    const box = screen.getByLabelText("Message");
    fireEvent.change(box, { target: { value: "And this year?" } });
    fireEvent.keyDown(box, { key: "Enter" });
    await waitFor(() => expect(be.fake.calls.some((c) => c.name === "ask_data_pool")).toBe(true));
    release();
    await screen.findByText("Old.");
    be.settle(answer("Nine."));
    await screen.findByText("Nine.");
    expect(screen.getAllByTestId("turn").map((t) => t.textContent)).toEqual([
      expect.stringContaining("Old question"),
      expect.stringContaining("And this year?"),
    ]);
    await waitFor(() => expect(be.messages).toHaveLength(1));
    expect(be.messages[0]).toMatchObject({ thread_id: "old" });
  });

  it("says so when a finished turn could not be stored in its thread", async () => {
    const be = backEnd();
    be.fake.handle("append_message", () => {
      throw { code: "VALIDATION_ERROR", message: "thread not found" };
    });
    renderScreen(be.fake);
    await screen.findByText("Opportunities");
    fireEvent.click(screen.getByRole("radio", { name: "Answer" }));
    const box = screen.getByLabelText("Message");
    fireEvent.change(box, { target: { value: "How many deals?" } });
    fireEvent.keyDown(box, { key: "Enter" });
    await waitFor(() => expect(be.threads).toHaveLength(1));
    be.settle(answer("Twelve deals."));
    await screen.findByText("Twelve deals.");
    await waitFor(() => expect(notices.shown).toEqual(["Couldn't save this chat: thread not found"]));
  });

  it("asks before deleting a chat, naming it, and deletes only when confirmed", async () => {
    const be = backEnd([
      { id: "old", kind: "assistant", title: "Earlier chat", pool_ids: null, created_at: 1, updated_at: 1 },
    ]);
    be.fake.handle("delete_thread", ({ threadId }) => {
      be.threads.splice(
        be.threads.findIndex((t) => t.id === threadId),
        1,
      );
      return null;
    });
    renderScreen(be.fake);
    const entry = await screen.findByTestId("thread-item");
    fireEvent.click(within(entry).getByRole("button", { name: "Delete" }));
    const dialog = await screen.findByRole("dialog", { name: "Delete this chat?" });
    expect(within(dialog).getByText("Earlier chat").tagName).toBe("STRONG");
    expect(
      within(dialog).getByText(/and every message in it will be deleted/).parentElement?.textContent,
    ).toBe("Earlier chat and every message in it will be deleted. This can't be undone.");
    fireEvent.click(within(dialog).getByRole("button", { name: "Cancel" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(be.fake.calls.some((c) => c.name === "delete_thread")).toBe(false);

    fireEvent.click(within(entry).getByRole("button", { name: "Delete" }));
    fireEvent.click(
      within(await screen.findByRole("dialog", { name: "Delete this chat?" })).getByRole("button", {
        name: "Delete chat",
      }),
    );
    await waitFor(() => expect(within(panel()).queryByTestId("thread-item")).toBeNull());
    expect(be.fake.calls.filter((c) => c.name === "delete_thread").map((c) => c.args)).toEqual([
      { threadId: "old" },
    ]);
    await screen.findByText("Try asking…");
  });

  it("starts a conversation over the route's pool instead of opening the latest thread", async () => {
    const be = backEnd([
      { id: "old", kind: "assistant", title: "Earlier chat", pool_ids: null, created_at: 1, updated_at: 1 },
    ]);
    renderScreen(be.fake, "/assistant?pool=p2");
    await screen.findByText("Try asking…");
    await screen.findByRole("button", { name: /Accounts/ });
    expect(be.fake.calls.some((c) => c.name === "list_messages")).toBe(false);
  });

  it("puts a typed answer-lane question back when no pool exists, but never a chip's text", async () => {
    const be = backEnd();
    be.fake.handle("list_data_pools", () => []);
    renderScreen(be.fake);
    await screen.findByText("Try asking…");
    fireEvent.click(screen.getByRole("radio", { name: "Answer" }));
    const box = screen.getByLabelText("Message") as HTMLTextAreaElement;
    fireEvent.change(box, { target: { value: "Top deals?" } });
    fireEvent.keyDown(box, { key: "Enter" });
    await waitFor(() => expect(notices.shown).toEqual(["Connect a data pool first, or switch to Draft."]));
    expect(box.value).toBe("Top deals?");
    fireEvent.change(box, { target: { value: "" } });
    fireEvent.click(screen.getByRole("button", { name: "What should I focus on next?" }));
    await waitFor(() => expect(notices.shown).toHaveLength(2));
    expect(box.value).toBe("");
    expect(be.fake.calls.some((c) => c.name === "answer_deep" || c.name === "ask_data_pool")).toBe(false);
  });

  it("reports a failed answer-lane question as a failed query", async () => {
    const be = backEnd();
    be.fake.handle("ask_data_pool", () => {
      throw { code: "DB_ERROR", message: "Pool is busy" };
    });
    renderScreen(be.fake);
    await screen.findByText("Opportunities");
    fireEvent.click(screen.getByRole("radio", { name: "Answer" }));
    const box = screen.getByLabelText("Message");
    fireEvent.change(box, { target: { value: "Top deals?" } });
    fireEvent.keyDown(box, { key: "Enter" });
    await waitFor(() => expect(notices.shown).toEqual(["Query failed: Pool is busy"]));
  });

  it("grounds a draft failure in source material and opens that tab from its button", async () => {
    const be = backEnd();
    be.fake.handle("write_prospecting", () => {
      throw {
        code: "VALIDATION_ERROR",
        message: "no source material yet - add some in Source Material first",
      };
    });
    be.fake.handle("list_knowledge_sources", () => []);
    renderScreen(be.fake);
    await screen.findByText("Opportunities");
    fireEvent.click(screen.getByRole("radio", { name: "Draft" }));
    const box = screen.getByLabelText("Message");
    expect(box.getAttribute("placeholder")).toBe("Describe the email or message to write…");
    fireEvent.change(box, { target: { value: "Email Ann about the release" } });
    fireEvent.keyDown(box, { key: "Enter" });
    await screen.findByText(/^I need something to ground this in/);
    expect(notices.shown).toEqual([
      "Couldn't write that: no source material yet - add some in Source Material first",
    ]);
    const draft = be.fake.calls.find((c) => c.name === "write_prospecting");
    expect(draft?.args).toEqual({
      brief: "Email Ann about the release",
      context: [],
      cite: false,
      conversationId: expect.stringMatching(/^draft-[0-9A-Za-z-]+$/),
    });
    expect(be.messages).toHaveLength(0);
    fireEvent.click(screen.getByRole("button", { name: "Add Source Material" }));
    await screen.findByText("Assistant material");
  });

  describe("a draft as it is written", () => {
    /** A back end whose drafts wait for the test: each call's stream id and its settle, in call order. */
    function draftingBackEnd() {
      const be = backEnd();
      const drafts: { streamId: string; settle: (r: unknown) => void; fail: (e: unknown) => void }[] = [];
      be.fake.handle(
        "write_prospecting",
        (args) =>
          new Promise((settle, fail) => drafts.push({ streamId: String(args.conversationId), settle, fail })),
      );
      be.fake.handle("cancel_ai_generation", () => null);
      const piece = (streamId: string, delta: string) =>
        act(() => be.fake.emit(`chat:stream:${streamId}`, { message_id: "m", delta, done: false }));
      return { be, drafts, piece };
    }

    // Opens the screen on a drafting back end, in Draft mode, and sends `text`; resolves once the draft is asked for.
    async function startDraft(text: string) {
      const drafting = draftingBackEnd();
      renderScreen(drafting.be.fake);
      await screen.findByText("Opportunities");
      fireEvent.click(screen.getByRole("radio", { name: "Draft" }));
      await sendDraft(text);
      await waitFor(() => expect(drafting.drafts).toHaveLength(1));
      return drafting;
    }

    async function sendDraft(text: string) {
      const box = screen.getByLabelText("Message");
      fireEvent.change(box, { target: { value: text } });
      fireEvent.keyDown(box, { key: "Enter" });
    }

    const stopButton = () => screen.getByRole("button", { name: /^Stop/ }) as HTMLButtonElement;
    const cancels = (be: ReturnType<typeof backEnd>) =>
      be.fake.calls.filter((c) => c.name === "cancel_ai_generation").length;

    it("never shows the model's reasoning block while the draft streams", async () => {
      const { drafts, piece } = await startDraft("Email Ann about the release");
      await screen.findByText("Drafting…");
      const { streamId } = drafts[0]!;
      piece(streamId, "<think>She asked for a short");
      piece(streamId, " note</thi");
      expect(screen.getByText("Drafting…")).toBeTruthy();
      expect(screen.getByTestId("draft-live").textContent).not.toContain("short");
      piece(streamId, "nk>\n\nHi Ann,");
      await waitFor(() => expect(screen.getByTestId("draft-live").textContent).toContain("Hi Ann,"));
      expect(screen.getByTestId("draft-live").textContent).not.toContain("think");
    });

    it("shows the text as it streams, stops on Stop and keeps what was written", async () => {
      const { be, drafts, piece } = await startDraft("Email Ann about the release");
      await screen.findByText("Drafting…");
      const { streamId } = drafts[0]!;
      expect(stopButton().disabled).toBe(false);

      piece(streamId, "Hi Ann, our **release** ");
      piece("draft-someone-else", "not this one");
      piece(streamId, "adds offline sync");
      const live = screen.getByTestId("draft-live");
      expect(live.textContent).toContain("Hi Ann, our release adds offline sync");
      expect(within(live).getByText("release").tagName).toBe("STRONG");
      expect(screen.queryByText("Drafting…")).toBeNull();
      expect(screen.queryByText(/not this one/)).toBeNull();

      fireEvent.click(stopButton());
      await waitFor(() => expect(cancels(be)).toBe(1));
      expect(stopButton().textContent).toBe("Stopping…");
      expect(stopButton().disabled).toBe(true);
      // Pieces written before the model saw the Stop still show. The first of them sends the Stop once
      // more (it may have come before the generation began, which clears it), the next ones do not.
      piece(streamId, " and");
      piece(streamId, " so");
      expect(live.textContent).toContain("offline sync and so");
      await waitFor(() => expect(cancels(be)).toBe(2));

      await act(async () =>
        drafts[0]!.settle({
          content: "Hi Ann, our **release** adds offline sync and so",
          citations: [{ source_id: "S", source_name: "Release notes", snippet: "offline sync" }],
          stopped: true,
        }),
      );
      await screen.findByText("Stopped - this is what was written so far.");
      expect(screen.queryByRole("button", { name: /^Stop/ })).toBeNull();
      expect(screen.getByRole("button", { name: "Copy draft" })).toBeTruthy();
      piece(streamId, " late piece");
      expect(screen.queryByText(/late piece/)).toBeNull();

      // The stopped draft is kept in the thread, and the screen takes the next message.
      await waitFor(() => expect(be.messages).toHaveLength(1));
      expect(JSON.parse(be.messages[0]!.payload).result).toMatchObject({ stopped: true });
      await sendDraft("Now one for Bo");
      await waitFor(() => expect(drafts).toHaveLength(2));
      expect(drafts[1]!.streamId).not.toBe(streamId);
      expect(be.fake.calls.filter((c) => c.name === "write_prospecting")[1]?.args.context).toEqual([
        { role: "assistant", content: "Hi Ann, our **release** adds offline sync and so" },
      ]);
    });

    it("says a draft stopped before it wrote anything, stores nothing, and stays usable after a failure", async () => {
      const { be, drafts, piece } = await startDraft("Email Ann");
      fireEvent.click(stopButton());
      await waitFor(() => expect(cancels(be)).toBe(1));
      await act(async () => drafts[0]!.settle({ content: "", citations: [], stopped: true }));
      await screen.findByText("Stopped before anything was written.");
      expect(screen.queryByRole("button", { name: "Copy draft" })).toBeNull();
      expect(notices.shown).toEqual([]);

      // A Stop pressed before the generation began is lost there; a piece arriving says so, and the
      // Stop goes once more.
      await sendDraft("Email Bo");
      await waitFor(() => expect(drafts).toHaveLength(2));
      fireEvent.click(stopButton());
      await waitFor(() => expect(cancels(be)).toBe(2));
      piece(drafts[1]!.streamId, "Hi");
      piece(drafts[1]!.streamId, " Bo");
      await waitFor(() => expect(cancels(be)).toBe(3));
      await act(async () => drafts[1]!.fail({ code: "INFERENCE_ERROR", message: "decode failed: -1" }));
      await screen.findByText("I couldn't draft that - try rephrasing what you'd like written.");
      expect(notices.shown).toEqual(["Couldn't write that: decode failed: -1"]);
      expect(screen.queryByRole("button", { name: /^Stop/ })).toBeNull();
      expect(be.messages).toHaveLength(0);

      const box = screen.getByLabelText("Message");
      fireEvent.change(box, { target: { value: "Try again" } });
      expect((screen.getByRole("button", { name: "Send" }) as HTMLButtonElement).disabled).toBe(false);
    });
  });

  it("offers source material without a model and sends Open Settings to the model tab", async () => {
    const be = backEnd();
    be.fake.handle("ensure_active_ai_model", () => null);
    setTransport(be.fake);
    const location = memoryLocation({ path: "/assistant", record: true });
    render(
      <QueryClientProvider client={new QueryClient({ defaultOptions: { queries: { retry: false } } })}>
        <Router hook={location.hook} searchHook={location.searchHook}>
          <Assistant />
        </Router>
      </QueryClientProvider>,
    );
    await screen.findByText("Choose and download a local AI model to power Vantora.");
    // Source material can be gathered before any chat model is chosen.
    expect(screen.getByRole("region", { name: "Source Material" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Open Settings" }));
    expect(location.history?.at(-1)).toBe("/settings?tab=assistant");
  });
});
