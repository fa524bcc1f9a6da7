// A stand-in back end for unit tests: handlers per command, a record of calls, and events pushed by hand.
import { EventHub, type Args, type Transport } from "./transport";

export type FakeHandler = (args: Args) => unknown;

export interface FakeTransport extends Transport {
  readonly calls: { name: string; args: Args }[];
  handle(name: string, handler: FakeHandler): void;
  emit(name: string, payload: unknown): void;
}

/** A handler that throws rejects the call with the thrown value; an unknown name rejects like the shell does. */
export function createFakeTransport(handlers: Record<string, FakeHandler> = {}): FakeTransport {
  const table = new Map(Object.entries(handlers));
  const hub = new EventHub();
  const calls: { name: string; args: Args }[] = [];
  return {
    kind: "fake",
    calls,
    handle(name, handler) {
      table.set(name, handler);
    },
    emit(name, payload) {
      hub.emit(name, payload);
    },
    async invoke(name, args) {
      calls.push({ name, args });
      const handler = table.get(name);
      if (!handler) throw `Command ${name} not found`;
      return await handler(args);
    },
    listen(name, cb) {
      const { remove } = hub.add(name, cb);
      return () => void remove();
    },
  };
}
