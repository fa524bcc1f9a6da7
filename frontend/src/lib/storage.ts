// Local storage that never throws: an unreadable value reads as absent, a failed write is dropped. Each
// write of a "quorvel." key is also handed to the keeper set by keepWritesWith (the data folder's copy).
export const KEY_PREFIX = "quorvel.";

type Keeper = (key: string, value: string | null) => void;
let keeper: Keeper | null = null;

/** Every later write of a "quorvel." key is also handed to `keep`; null stops it. */
export function keepWritesWith(keep: Keeper | null): void {
  keeper = keep;
}

export function readKey(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeKey(key: string, value: string | null): void {
  writeLocalKey(key, value);
  if (key.startsWith(KEY_PREFIX)) keeper?.(key, value);
}

/** The "quorvel." keys this browser keeps for the page's address, with their values. */
export function storedKeys(): Record<string, string> {
  const out: Record<string, string> = {};
  try {
    const storage = window.localStorage;
    for (let i = 0; i < storage.length; i++) {
      const key = storage.key(i);
      if (key === null || !key.startsWith(KEY_PREFIX)) continue;
      const value = storage.getItem(key);
      if (value !== null) out[key] = value;
    }
  } catch {
    // Unreadable storage holds nothing to keep.
  }
  return out;
}

/** Writes the value (null removes the key) into this browser's storage only, without handing it to the keeper. */
export function writeLocalKey(key: string, value: string | null): void {
  try {
    if (value === null) window.localStorage.removeItem(key);
    else window.localStorage.setItem(key, value);
  } catch {
    // A full or blocked storage keeps the value for this page load only.
  }
}

export function browserLanguage(): string {
  return (typeof navigator !== "undefined" && navigator.language) || "";
}
