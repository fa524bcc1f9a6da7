import { describe, expect, it, vi } from "vitest";
import {
  addTurn,
  bindThread,
  type Conversation,
  replayThread,
  settleTurn,
  ThreadLatch,
} from "./conversation";
import { type Turn, turnPayload } from "./model";

const pending: Turn = { kind: "qa", id: "turn-1", pending: true, question: "How many?", answer: null };
const done: Turn = {
  ...pending,
  pending: false,
  answer: { sql: "", columns: [], rows: [], truncated: false, answer: "Two.", steps: [] },
};

describe("a turn belongs to the conversation it was sent in", () => {
  it("settles into its own conversation", () => {
    let conv: Conversation = { key: 1, threadId: null, turns: [] };
    conv = addTurn(conv, 1, pending);
    conv = bindThread(conv, 1, "thread-a");
    conv = settleTurn(conv, 1, done);
    expect(conv).toEqual({ key: 1, threadId: "thread-a", turns: [done] });
  });

  it("leaves a conversation opened meanwhile untouched", () => {
    const other: Conversation = { key: 2, threadId: "thread-b", turns: [] };
    expect(settleTurn(other, 1, done)).toBe(other);
    expect(addTurn(other, 1, pending)).toBe(other);
    expect(bindThread(other, 1, "thread-a")).toBe(other);
    const fresh: Conversation = { key: 3, threadId: null, turns: [] };
    expect(bindThread(fresh, 1, "thread-a")).toBe(fresh);
  });
});

describe("a reopened thread's stored turns", () => {
  const old: Turn = { ...done, id: "turn-9", question: "How many last year?" };
  const stored = [{ payload: turnPayload(old), turn: old }];

  it("come before the turns sent while they loaded, which stay", () => {
    const waiting: Conversation = { key: 4, threadId: "thread-a", turns: [pending] };
    expect(replayThread(waiting, "thread-a", stored).turns).toEqual([old, pending]);
    const answered: Conversation = { key: 4, threadId: "thread-a", turns: [done] };
    expect(replayThread(answered, "thread-a", stored).turns).toEqual([old, done]);
  });

  it("hold a turn stored before they were read only once, and touch no other thread", () => {
    const answered: Conversation = { key: 4, threadId: "thread-a", turns: [done] };
    const both = [...stored, { payload: turnPayload(done), turn: { ...done, id: "turn-10" } }];
    expect(replayThread(answered, "thread-a", both).turns.map((t) => t.id)).toEqual(["turn-9", "turn-10"]);
    const other: Conversation = { key: 5, threadId: "thread-b", turns: [pending] };
    expect(replayThread(other, "thread-a", stored)).toBe(other);
  });
});

describe("the thread latch", () => {
  it("lets two sends share the thread one creation makes", async () => {
    let finish!: (id: string) => void;
    const create = vi.fn(() => new Promise<string | null>((resolve) => (finish = resolve)));
    const latch = new ThreadLatch();
    const first = latch.thread(create);
    const second = latch.thread(create);
    finish("thread-1");
    await expect(first).resolves.toBe("thread-1");
    await expect(second).resolves.toBe("thread-1");
    expect(create).toHaveBeenCalledTimes(1);
  });

  it("never creates for an opened thread, and gives null after a failed creation", async () => {
    const create = vi.fn(async () => "new");
    await expect(new ThreadLatch("open").thread(create)).resolves.toBe("open");
    expect(create).not.toHaveBeenCalled();
    const failing = new ThreadLatch();
    await expect(failing.thread(() => Promise.reject(new Error("db")))).resolves.toBeNull();
  });
});
