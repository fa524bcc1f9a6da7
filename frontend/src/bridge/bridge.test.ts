import { describe, expect, it, vi } from "vitest";
import { createBrowserTransport, takeSessionToken } from "./browser-transport";
import { exportQueryResults } from "./data";
import { createFakeTransport } from "./fake-transport";
import { invoke, listen, setTransport } from "./index";
import { createWindowTransport } from "./window-transport";

function reply(status: number, body: string): Response {
  return new Response(body, { status, headers: { "Content-Type": "application/json" } });
}

class FakeEventSource {
  static last: FakeEventSource | null = null;
  readonly listeners = new Map<string, Set<(ev: MessageEvent) => void>>();
  constructor(readonly url: string) {
    FakeEventSource.last = this;
  }
  addEventListener(name: string, cb: (ev: MessageEvent) => void) {
    if (!this.listeners.has(name)) this.listeners.set(name, new Set());
    this.listeners.get(name)!.add(cb);
  }
  removeEventListener(name: string, cb: (ev: MessageEvent) => void) {
    this.listeners.get(name)?.delete(cb);
  }
  fire(name: string, data: string) {
    for (const cb of this.listeners.get(name) ?? []) cb(new MessageEvent(name, { data }));
  }
}

describe("export arguments", () => {
  it("send the records after every other argument", async () => {
    const fetchImpl = vi.fn<typeof fetch>();
    fetchImpl.mockResolvedValueOnce(reply(200, "{}"));
    setTransport(
      createBrowserTransport({ token: "tok", fetchImpl, EventSourceImpl: FakeEventSource as never }),
    );
    await exportQueryResults({
      records: [{ Id: "1" }],
      connectionId: "c",
      connectionName: "C",
      objectName: null,
      queryId: null,
      soql: "S",
      columns: ["Id"],
      filePath: "/tmp/a.csv",
      format: "csv",
      actionColumns: null,
      replace: true,
    });
    const body = JSON.parse(fetchImpl.mock.calls[0]![1]!.body as string) as Record<string, unknown>;
    expect(Object.keys(body).at(-1)).toBe("records");
    expect(Object.keys(body)).toHaveLength(11);
    expect(body.replace).toBe(true);
    setTransport(null);
  });
});

describe("browser-mode transport", () => {
  it("posts the arguments with the bearer token and maps each status", async () => {
    const fetchImpl = vi.fn<typeof fetch>();
    const t = createBrowserTransport({ token: "tok", fetchImpl, EventSourceImpl: FakeEventSource as never });

    fetchImpl.mockResolvedValueOnce(reply(200, '"some log"'));
    await expect(t.invoke("read_diagnostics", { a: 1 })).resolves.toBe("some log");
    const [url, init] = fetchImpl.mock.calls[0]!;
    expect(url).toBe("/ipc/read_diagnostics");
    expect(init).toMatchObject({ method: "POST", body: '{"a":1}' });
    expect((init!.headers as Record<string, string>).Authorization).toBe("Bearer tok");

    fetchImpl.mockResolvedValueOnce(reply(200, ""));
    await expect(t.invoke("clear_diagnostics", {})).resolves.toBeNull();

    fetchImpl.mockResolvedValueOnce(reply(400, '{"code":"DB_ERROR","message":"disk full"}'));
    await expect(t.invoke("x", {})).rejects.toEqual({ code: "DB_ERROR", message: "disk full" });

    fetchImpl.mockResolvedValueOnce(reply(404, '"Command nope not found"'));
    await expect(t.invoke("nope", {})).rejects.toBe("Command nope not found");

    fetchImpl.mockResolvedValueOnce(reply(403, ""));
    await expect(t.invoke("x", {})).rejects.toBe(
      "Open the address Quorvel printed when it started: it carries this session's key",
    );

    fetchImpl.mockRejectedValueOnce(new TypeError("Failed to fetch"));
    await expect(t.invoke("x", {})).rejects.toBe("Couldn't reach Quorvel: Failed to fetch");
  });

  it("opens one event stream and delivers parsed payloads until the listener is removed", () => {
    const t = createBrowserTransport({
      token: "a b",
      fetchImpl: vi.fn(),
      EventSourceImpl: FakeEventSource as never,
    });
    const got: unknown[] = [];
    const stop = t.listen("connection:expired", (p) => got.push(p));
    const stop2 = t.listen("connection:expired", (p) => got.push(["second", p]));
    const es = FakeEventSource.last!;
    expect(es.url).toBe("/events?token=a%20b");
    es.fire("connection:expired", '{"connection_id":"c1"}');
    stop();
    es.fire("connection:expired", '"x"');
    stop2();
    es.fire("connection:expired", '"y"');
    expect(got).toEqual([{ connection_id: "c1" }, ["second", { connection_id: "c1" }], ["second", "x"]]);
    expect(es.listeners.get("connection:expired")?.size).toBe(0);
  });

  it("moves the token from the address into session storage", () => {
    history.replaceState(null, "", "/?token=abc123#/data?tab=history");
    expect(takeSessionToken()).toBe("abc123");
    expect(location.search).toBe("");
    expect(location.hash).toBe("#/data?tab=history");
    expect(sessionStorage.getItem("quorvel.token")).toBe("abc123");
    // A reload finds it in session storage.
    expect(takeSessionToken()).toBe("abc123");
  });
});

describe("window transport", () => {
  function fakeWindow(postMessage: (m: unknown) => Promise<unknown>) {
    return { webkit: { messageHandlers: { quorvel: { postMessage } } } } as unknown as Record<
      string,
      unknown
    >;
  }

  it("unwraps the shell's reply envelope", async () => {
    const posted: unknown[] = [];
    const answers: unknown[] = [
      { ok: true, value: { a: 1 } },
      '{"ok":true,"value":null}',
      { ok: false, error: { code: "IO_ERROR", message: "nope" } },
      { ok: false, error: "Command x not found" },
    ];
    const win = fakeWindow(async (m) => {
      posted.push(m);
      return answers.shift();
    });
    const t = createWindowTransport(win);
    await expect(t.invoke("a", { k: "v" })).resolves.toEqual({ a: 1 });
    await expect(t.invoke("b", {})).resolves.toBeNull();
    await expect(t.invoke("c", {})).rejects.toEqual({ code: "IO_ERROR", message: "nope" });
    await expect(t.invoke("x", {})).rejects.toBe("Command x not found");
    expect(posted[0]).toEqual({ cmd: "a", args: { k: "v" } });
  });

  it("treats a rejected reply's message as the error value", async () => {
    const t = createWindowTransport(
      fakeWindow(async () => Promise.reject(new Error('{"code":"E","message":"m"}'))),
    );
    await expect(t.invoke("a", {})).rejects.toEqual({ code: "E", message: "m" });
    const t2 = createWindowTransport(fakeWindow(async () => Promise.reject(new Error("plain words"))));
    await expect(t2.invoke("a", {})).rejects.toBe("plain words");
  });

  it("delivers events through the global entry point, isolating throwing listeners", () => {
    vi.useFakeTimers();
    const win = fakeWindow(async () => null);
    const t = createWindowTransport(win);
    const got: unknown[] = [];
    t.listen("enrichment:progress", () => {
      throw new Error("listener bug");
    });
    const stop = t.listen("enrichment:progress", (p) => got.push(p));
    const emit = win.__quorvelEmit as (n: string, p: unknown) => void;
    emit("enrichment:progress", { done: 1, total: 2 });
    emit("other", 1);
    stop();
    emit("enrichment:progress", { done: 2, total: 2 });
    expect(got).toEqual([{ done: 1, total: 2 }]);
    expect(() => vi.runAllTimers()).toThrow("listener bug");
    vi.useRealTimers();
  });
});

describe("invoke and listen", () => {
  it("go through the transport that was set", async () => {
    const fake = createFakeTransport({ diagnostics_path: () => "/tmp/d.log" });
    setTransport(fake);
    await expect(invoke("diagnostics_path")).resolves.toBe("/tmp/d.log");
    await expect(invoke("missing")).rejects.toBe("Command missing not found");
    const got: unknown[] = [];
    listen("e", (p) => got.push(p));
    fake.emit("e", 7);
    expect(got).toEqual([7]);
    expect(fake.calls).toEqual([
      { name: "diagnostics_path", args: {} },
      { name: "missing", args: {} },
    ]);
    setTransport(null);
  });
});
