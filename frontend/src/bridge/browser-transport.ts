// Browser mode: commands over POST /ipc/{name}, events over one EventSource on /events.
import { EventHub, type Args, type Transport } from "./transport";

export const TOKEN_STORAGE_KEY = "quorvel.token";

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
      if (response.status === 403) throw "Quorvel refused the request: open the address printed at start-up again";
      throw typeof body === "string" && body !== "" ? body : `Quorvel answered with HTTP ${response.status}`;
    },
    listen(name, cb) {
      const { first, remove } = hub.add(name, cb);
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
