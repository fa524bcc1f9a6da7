// The WebKitGTK window: a script message handler with reply for calls, a global entry point for events.
import { EventHub, type Args, type Transport } from "./transport";

export const MESSAGE_HANDLER = "quorvel";
export const EMIT_ENTRY_POINT = "__quorvelEmit";

interface ReplyHandler {
  postMessage(message: { cmd: string; args: Args }): Promise<unknown>;
}

interface WebKitWindow {
  webkit?: { messageHandlers?: Record<string, ReplyHandler | undefined> };
  [EMIT_ENTRY_POINT]?: (name: string, payload: unknown) => void;
}

export function windowMessageHandler(win: object): ReplyHandler | null {
  return (win as WebKitWindow).webkit?.messageHandlers?.[MESSAGE_HANDLER] ?? null;
}

function isEnvelope(value: unknown): value is { ok: boolean; value?: unknown; error?: unknown } {
  return typeof value === "object" && value !== null && typeof (value as { ok?: unknown }).ok === "boolean";
}

function parseMaybeJson(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    return text;
  }
}

/** Turns the shell's reply into the call's result, throwing the rejection value on failure. */
export function unwrapReply(reply: unknown): unknown {
  const value = typeof reply === "string" ? parseMaybeJson(reply) : reply;
  if (!isEnvelope(value)) return value;
  if (value.ok) return value.value ?? null;
  throw value.error ?? null;
}

/** A rejected reply promise carries only a text; it may hold the JSON of the error value. */
export function rejectionValue(err: unknown): unknown {
  if (err instanceof Error) return parseMaybeJson(err.message);
  if (typeof err === "string") return parseMaybeJson(err);
  return err;
}

export function createWindowTransport(win: object = window): Transport {
  const handler = windowMessageHandler(win);
  if (!handler) throw new Error("the window's message handler is missing");
  const hub = new EventHub();
  (win as WebKitWindow)[EMIT_ENTRY_POINT] = (name, payload) => hub.emit(name, payload);
  return {
    kind: "window",
    async invoke(name, args) {
      let reply: unknown;
      try {
        reply = await handler.postMessage({ cmd: name, args });
      } catch (err) {
        throw rejectionValue(err);
      }
      return unwrapReply(reply);
    },
    listen(name, cb) {
      const { remove } = hub.add(name, cb);
      return () => void remove();
    },
  };
}
