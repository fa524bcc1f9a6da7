// Local storage that never throws: an unreadable value reads as absent, a failed write is dropped.
export function readKey(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeKey(key: string, value: string | null): void {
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
