import { describe, expect, it } from "vitest";
import { eventStreamParser, startEventRelay, type ChannelLike, type LockManagerLike } from "./event-relay";

describe("the event stream parser", () => {
  it("completes events across pieces, drops comments and joins data lines", () => {
    const parse = eventStreamParser();
    expect(parse(': connected\n\nevent: connection:expired\ndata: "a')).toEqual([]);
    expect(parse('bc"\n\n: keep-alive\n\nevent: x\r\ndata: 1\r\ndata: 2\r\n\r\ndata: plain\n\n')).toEqual([
      { name: "connection:expired", data: '"abc"' },
      { name: "x", data: "1\n2" },
      { name: "message", data: "plain" },
    ]);
  });
});

// Tabs of one browser: one lock holder at a time (the next waiter takes over), and a channel that delivers
// to every other member.
function browserOfTabs() {
  const members: { channel: ChannelLike; listeners: ((ev: MessageEvent) => void)[] }[] = [];
  const waiting: (() => void)[] = [];
  let held = false;
  const locks: LockManagerLike = {
    request(_name, callback) {
      return new Promise((done) => {
        const run = () => {
          held = true;
          void callback().finally(() => {
            held = false;
            done(undefined);
            waiting.shift()?.();
          });
        };
        if (held) waiting.push(run);
        else run();
      });
    },
  };
  const channel = (): ChannelLike => {
    const member = {
      listeners: [] as ((ev: MessageEvent) => void)[],
      channel: {
        postMessage: (message: unknown) => {
          for (const other of members) {
            if (other === member) continue;
            for (const l of other.listeners) l({ data: message } as MessageEvent);
          }
        },
        addEventListener: (_type: "message", l: (ev: MessageEvent) => void) => {
          member.listeners.push(l);
        },
        close: () => members.splice(members.indexOf(member), 1),
      },
    };
    members.push(member);
    return member.channel;
  };
  return { locks, channel };
}

/** A server whose every /events answer is a stream the test writes to. */
function streamingServer() {
  const streams: ReadableStreamDefaultController<Uint8Array>[] = [];
  const requests: RequestInit[] = [];
  const fetchImpl = (async (_url: string, init: RequestInit) => {
    requests.push(init);
    const body = new ReadableStream<Uint8Array>({
      start: (c) => {
        streams.push(c);
        init.signal?.addEventListener("abort", () => c.error(new Error("aborted")));
      },
    });
    return new Response(body, { status: 200 });
  }) as typeof fetch;
  const send = (text: string) => streams[streams.length - 1]!.enqueue(new TextEncoder().encode(text));
  return { fetchImpl, requests, send };
}

const tick = () => new Promise((done) => setTimeout(done, 5));

describe("the shared event stream", () => {
  it("is read by one tab, relayed to the others, and taken over when that tab stops", async () => {
    const tabs = browserOfTabs();
    const server = streamingServer();
    const heard: string[][] = [[], [], []];
    const stops = heard.map((log, i) =>
      startEventRelay(
        {
          url: "/events",
          token: "t",
          fetchImpl: server.fetchImpl,
          locks: tabs.locks,
          channel: tabs.channel(),
          key: "t",
          retryMs: 1,
        },
        (name, data) => log.push(`${i}:${name}=${data}`),
      ),
    );
    await tick();
    expect(server.requests).toHaveLength(1);
    expect(server.requests[0]!.headers).toEqual({ Authorization: "Bearer t", Accept: "text/event-stream" });
    server.send('event: connection:expired\ndata: "c1"\n\n');
    await tick();
    expect(heard).toEqual([
      ['0:connection:expired="c1"'],
      ['1:connection:expired="c1"'],
      ['2:connection:expired="c1"'],
    ]);

    stops[0]!();
    await tick();
    expect(server.requests).toHaveLength(2);
    server.send("event: e\ndata: 2\n\n");
    await tick();
    expect(heard.map((log) => log.length)).toEqual([1, 2, 2]);
    for (const stop of stops.slice(1)) stop();
  });
});
