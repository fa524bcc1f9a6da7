// The page's preferences kept in the data folder as well as in the browser: the browser keeps them per
// address, and browser mode serves the page at another port when the one it kept is busy at a restart.
// Before the stores read them, the folder's copy is brought into this address's storage; from then on
// every write goes to both, one after another in the order the page made them.
import { getPagePreferences, setPagePreference } from "../bridge/preferences";
import { keepWritesWith, storedKeys, writeLocalKey } from "./storage";

export interface PreferenceKeeper {
  load(): Promise<Record<string, string>>;
  save(key: string, value: string | null): Promise<unknown>;
}

const FOLDER: PreferenceKeeper = { load: getPagePreferences, save: setPagePreference };

/**
 * Brings the folder's preferences into this browser's storage (the folder's value wins), hands the
 * folder what only this browser had, and keeps every later write in both. Without an answer from the
 * folder the browser's own storage is all there is, and nothing is written to the folder: a copy that
 * missed the browser's values would win over them at the next start.
 */
export async function restoreKeptPreferences(keeper: PreferenceKeeper = FOLDER): Promise<void> {
  let kept: Record<string, string>;
  try {
    kept = await keeper.load();
  } catch {
    return;
  }
  let queue: Promise<unknown> = Promise.resolve();
  const save = (key: string, value: string | null) => {
    // A write the folder missed is kept by this browser only.
    queue = queue.then(() => keeper.save(key, value)).catch(() => {});
  };
  for (const [key, value] of Object.entries(storedKeys())) if (!(key in kept)) save(key, value);
  for (const [key, value] of Object.entries(kept)) writeLocalKey(key, value);
  keepWritesWith(save);
}
