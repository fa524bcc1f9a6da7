// Wrappers of the commands that keep the page's preferences in the data folder.
import { invoke } from "./index";

/** Every preference the data folder keeps, by its "quorvel." key. */
export function getPagePreferences(): Promise<Record<string, string>> {
  return invoke("get_page_preferences", {});
}

/** Keeps the value under the key, or forgets the key when the value is null. */
export function setPagePreference(key: string, value: string | null): Promise<null> {
  return invoke("set_page_preference", value === null ? { key } : { key, value });
}
