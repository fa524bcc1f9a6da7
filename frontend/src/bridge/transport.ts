// The two ways the page talks to the back end (the WebKitGTK window and browser mode) behind one shape.
export type Args = Record<string, unknown>;
export type EventCallback = (payload: unknown) => void;

export interface Transport {
  readonly kind: "window" | "browser" | "fake";
  invoke(name: string, args: Args): Promise<unknown>;
  listen(name: string, cb: EventCallback): () => void;
}

/** Fan-out of named events to their callbacks; a throwing callback never stops the others. */
export class EventHub {
  private readonly byName = new Map<string, Set<EventCallback>>();

  add(name: string, cb: EventCallback): { first: boolean; remove: () => boolean } {
    let set = this.byName.get(name);
    const first = !set;
    if (!set) {
      set = new Set();
      this.byName.set(name, set);
    }
    set.add(cb);
    return {
      first,
      remove: () => {
        const current = this.byName.get(name);
        if (!current) return false;
        current.delete(cb);
        if (current.size === 0) {
          this.byName.delete(name);
          return true;
        }
        return false;
      },
    };
  }

  emit(name: string, payload: unknown): void {
    const set = this.byName.get(name);
    if (!set) return;
    for (const cb of [...set]) {
      try {
        cb(payload);
      } catch (err) {
        // Surface it to the window's error reporting without breaking delivery to the other listeners.
        setTimeout(() => {
          throw err;
        });
      }
    }
  }
}
