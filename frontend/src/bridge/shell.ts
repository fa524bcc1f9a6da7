// The shell's own operations: application facts and the link opener.
import { invoke, isBrowserMode } from "./index";

export function appVersion(): Promise<string> {
  return invoke("plugin:app.version", {});
}

/**
 * Opens the address in a new tab of this browser; false when the browser blocked it (the caller then shows
 * the address as a link).
 */
export function openInNewTab(url: string, win: Window = window): boolean {
  const tab = win.open(url, "_blank");
  if (!tab) return false;
  // The opened page must not reach back into this one.
  tab.opener = null;
  return true;
}

/**
 * Opens an http, https, mailto or tel address in the user's default program: in browser mode the page opens
 * it itself (the server may run where nobody sees a window), rejecting when the browser blocks the tab.
 */
export function openUrl(url: string): Promise<null> {
  if (isBrowserMode()) {
    return openInNewTab(url)
      ? Promise.resolve(null)
      : Promise.reject(`The browser blocked the new tab for ${url}`);
  }
  return invoke("plugin:opener.open_url", { url });
}

export function revealPath(path: string): Promise<null> {
  return invoke("plugin:opener.reveal", { path });
}
