// The shell's own operations: application facts and the link opener.
import { invoke } from "./index";

export function appVersion(): Promise<string> {
  return invoke("plugin:app.version", {});
}

/** Opens an http, https, mailto or tel address in the user's default program. */
export function openUrl(url: string): Promise<null> {
  return invoke("plugin:opener.open_url", { url });
}

export function revealPath(path: string): Promise<null> {
  return invoke("plugin:opener.reveal", { path });
}
