// Browser mode: commands over POST /ipc/{name}, events over /events: one stream shared by every tab of the
// browser where Web Locks and BroadcastChannel exist, else one EventSource per tab.
import { startEventRelay, type ChannelLike, type LockManagerLike } from "./event-relay";
import { EventHub, type Args, type Transport } from "./transport";

export const TOKEN_STORAGE_KEY = "quorvel.token";

/** The page's word when it has no key for this session or the server refused the one it has. */
export const SESSION_KEY_TEXT =
  "Open the address Quorvel printed when it started: it carries this session's key";

const refusedListeners = new Set<() => void>();
let refused = false;

/** Calls `cb` once the server has refused this page's token (at once when it already has). */
export function onSessionRefused(cb: () => void): () => void {
  if (refused) cb();
  refusedListeners.add(cb);
  return () => void refusedListeners.delete(cb);
}

function markRefused(): void {
  if (refused) return;
  refused = true;
  for (const cb of [...refusedListeners]) cb();
}

/**
 * Takes the session token out of the address (so it is not bookmarked, shared or kept in history) into
 * sessionStorage, which survives reloads of this tab only.
 */
export function takeSessionToken(win: Window = window): string | null {
  const url = new URL(win.location.href);
  const fromAddress = url.searchParams.get("token");
  if (fromAddress) {
    try {
      win.sessionStorage.setItem(TOKEN_STORAGE_KEY, fromAddress);
    } catch {
      // Without sessionStorage the token still works for this page load.
    }
    url.searchParams.delete("token");
    win.history.replaceState(win.history.state, "", url.pathname + url.search + url.hash);
    return fromAddress;
  }
  try {
    return win.sessionStorage.getItem(TOKEN_STORAGE_KEY);
  } catch {
    return null;
  }
}

export interface BrowserTransportOptions {
  token: string | null;
  baseUrl?: string;
  fetchImpl?: typeof fetch;
  EventSourceImpl?: typeof EventSource;
  /** The tabs' shared stream; defaults to the browser's own when it has both pieces and no EventSourceImpl is given. */
  share?: { locks: LockManagerLike; channel: (name: string) => ChannelLike } | null;
}

function browserShare(): BrowserTransportOptions["share"] {
  const locks =
    typeof navigator !== "undefined"
      ? (navigator as Navigator & { locks?: LockManagerLike }).locks
      : undefined;
  if (!locks || typeof BroadcastChannel === "undefined") return null;
  return { locks, channel: (name) => new BroadcastChannel(name) };
}

function parseBody(text: string): unknown {
  if (text === "") return null;
  try {
    return JSON.parse(text);
  } catch {
    return text;
  }
}

export function createBrowserTransport(options: BrowserTransportOptions): Transport {
  const base = options.baseUrl ?? "";
  const doFetch = options.fetchImpl ?? ((input, init) => fetch(input, init));
  const EventSourceCtor = options.EventSourceImpl ?? EventSource;
  const token = options.token ?? "";
  const hub = new EventHub();
  let source: EventSource | null = null;
  const forwarders = new Map<string, (ev: MessageEvent) => void>();
  const share = options.share !== undefined ? options.share : options.EventSourceImpl ? null : browserShare();
  let relayStarted = false;
  const startRelay = () => {
    if (relayStarted || !share) return;
    relayStarted = true;
    startEventRelay(
      {
        url: `${base}/events`,
        token,
        fetchImpl: doFetch,
        locks: share.locks,
        channel: share.channel(`quorvel.events:${token}`),
        key: token,
        onRefused: markRefused,
      },
      (name, data) => hub.emit(name, parseBody(data)),
    );
  };

  const eventSource = (): EventSource => {
    if (!source) source = new EventSourceCtor(`${base}/events?token=${encodeURIComponent(token)}`);
    return source;
  };

  return {
    kind: "browser",
    async invoke(name: string, args: Args) {
      let response: Response;
      try {
        response = await doFetch(`${base}/ipc/${name}`, {
          method: "POST",
          headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json" },
          body: JSON.stringify(args),
        });
      } catch (err) {
        throw `Couldn't reach Quorvel: ${err instanceof Error ? err.message : String(err)}`;
      }
      const body = parseBody(await response.text());
      if (response.status === 200) return body;
      if (response.status === 400 || response.status === 404) throw body;
      if (response.status === 403) {
        markRefused();
        throw SESSION_KEY_TEXT;
      }
      throw typeof body === "string" && body !== "" ? body : `Quorvel answered with HTTP ${response.status}`;
    },
    listen(name, cb) {
      const { first, remove } = hub.add(name, cb);
      if (share) {
        startRelay();
        return () => void remove();
      }
      if (first) {
        const forward = (ev: MessageEvent) => hub.emit(name, parseBody(String(ev.data)));
        forwarders.set(name, forward);
        eventSource().addEventListener(name, forward as EventListener);
      }
      return () => {
        if (!remove()) return;
        const forward = forwarders.get(name);
        forwarders.delete(name);
        if (forward && source) source.removeEventListener(name, forward as EventListener);
      };
    },
  };
}
