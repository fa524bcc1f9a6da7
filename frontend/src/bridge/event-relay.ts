// One /events stream for every tab of the browser: the tab holding a Web Lock reads it and relays each event
// to the other tabs over a BroadcastChannel; when that tab closes its lock passes to a waiting tab.
// (A browser opens about six connections per host, so a stream per tab would starve the commands.)

export interface StreamEvent {
  name: string;
  data: string;
}

/**
 * Reads a text/event-stream piece by piece: feed it text as it arrives and get back the events it completes
 * (comments and keep-alives are dropped; several data lines join with line feeds).
 */
export function eventStreamParser(): (text: string) => StreamEvent[] {
  let buffer = "";
  return (text) => {
    buffer += text.replace(/\r\n?/g, "\n");
    const events: StreamEvent[] = [];
    for (let end = buffer.indexOf("\n\n"); end >= 0; end = buffer.indexOf("\n\n")) {
      const block = buffer.slice(0, end);
      buffer = buffer.slice(end + 2);
      let name = "message";
      const data: string[] = [];
      for (const line of block.split("\n")) {
        if (line === "" || line.startsWith(":")) continue;
        const colon = line.indexOf(":");
        const field = colon < 0 ? line : line.slice(0, colon);
        const value = colon < 0 ? "" : line.slice(colon + 1).replace(/^ /, "");
        if (field === "event") name = value;
        else if (field === "data") data.push(value);
      }
      if (data.length > 0) events.push({ name, data: data.join("\n") });
    }
    return events;
  };
}

export interface LockManagerLike {
  request(name: string, callback: () => Promise<unknown>): Promise<unknown>;
}

export interface ChannelLike {
  postMessage(message: unknown): void;
  addEventListener(type: "message", listener: (ev: MessageEvent) => void): void;
  close(): void;
}

export interface RelayOptions {
  /** The stream's address and the token it is read with. */
  url: string;
  token: string;
  fetchImpl: typeof fetch;
  locks: LockManagerLike;
  channel: ChannelLike;
  /** Shared by the tabs of one session; the lock and the channel carry it in their names. */
  key: string;
  retryMs?: number;
  /** Told when the server refuses the token. */
  onRefused?: () => void;
}

/** Delivers every event of the shared stream to `deliver`, in this tab and in each other. Returns the stop. */
export function startEventRelay(
  options: RelayOptions,
  deliver: (name: string, data: string) => void,
): () => void {
  let stopped = false;
  let refused = false;
  let abort: AbortController | null = null;
  const retryMs = options.retryMs ?? 1000;

  options.channel.addEventListener("message", (ev) => {
    const message = ev.data as Partial<StreamEvent> | null;
    if (!stopped && message && typeof message.name === "string" && typeof message.data === "string") {
      deliver(message.name, message.data);
    }
  });

  const readOnce = async (): Promise<void> => {
    abort = new AbortController();
    const response = await options.fetchImpl(options.url, {
      headers: { Authorization: `Bearer ${options.token}`, Accept: "text/event-stream" },
      signal: abort.signal,
    });
    // A refused token stays refused: the page says so through its commands.
    if (response.status === 403) {
      refused = true;
      options.onRefused?.();
      return;
    }
    if (!response.ok || !response.body) return;
    const reader = response.body.getReader();
    const decoder = new TextDecoder();
    const parse = eventStreamParser();
    for (;;) {
      const { value, done } = await reader.read();
      if (done || stopped) return;
      for (const event of parse(decoder.decode(value, { stream: true }))) {
        deliver(event.name, event.data);
        options.channel.postMessage(event);
      }
    }
  };

  // Held for as long as this tab reads the stream, which is until it closes or stops.
  const lead = async (): Promise<void> => {
    while (!stopped && !refused) {
      try {
        await readOnce();
      } catch {
        // The server went away or restarted: try again shortly.
      }
      if (!stopped && !refused) await new Promise((done) => setTimeout(done, retryMs));
    }
  };
  void options.locks.request(`quorvel.events:${options.key}`, lead).catch(() => undefined);

  return () => {
    stopped = true;
    abort?.abort();
    options.channel.close();
  };
}
