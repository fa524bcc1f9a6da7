// Fresh ids for things the page makes itself (rows, prompts, streams).

/** A random UUID, or where the page has no `crypto.randomUUID`, `{prefix}-{time}-{random}`. */
export function randomId(prefix: string): string {
  const c = globalThis.crypto as Crypto | undefined;
  if (c && typeof c.randomUUID === "function") return c.randomUUID();
  return `${prefix}-${Date.now().toString(36)}-${Math.random().toString(36).slice(2)}`;
}
