// invoke/listen for the whole page over the transport chosen once at start.
import { createBrowserTransport, takeSessionToken } from "./browser-transport";
import type { Args, EventCallback, Transport } from "./transport";
import { createWindowTransport, windowMessageHandler } from "./window-transport";

export type { Args, EventCallback, Transport } from "./transport";

let current: Transport | null = null;
let sessionToken: string | null = null;

/** The window's message handler when it exists, else browser mode with the session token. */
export function selectTransport(win: Window = window): Transport {
  if (windowMessageHandler(win)) return createWindowTransport(win);
  sessionToken = takeSessionToken(win);
  return createBrowserTransport({ token: sessionToken });
}

/** Browser mode's session token, for the requests beside /ipc (the folder listing). */
export function browserSessionToken(): string {
  return sessionToken ?? "";
}

/** Whether browser mode found a session token in the address or this tab's storage. */
export function hasSessionToken(): boolean {
  return sessionToken !== null && sessionToken !== "";
}

export function setTransport(transport: Transport | null): void {
  current = transport;
}

function transport(): Transport {
  if (!current) current = selectTransport();
  return current;
}

export function isBrowserMode(): boolean {
  return transport().kind === "browser";
}

/** Resolves with the command's JSON result; rejects with its error value (an AppError object or a text). */
export function invoke<T = unknown>(name: string, args: Args = {}): Promise<T> {
  return transport().invoke(name, args) as Promise<T>;
}

/** Calls `cb` with each event's payload until the returned function is called. */
export function listen<T = unknown>(name: string, cb: (payload: T) => void): () => void {
  return transport().listen(name, cb as EventCallback);
}
