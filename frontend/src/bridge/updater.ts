// The self-update client: loaded only when the user checks for or installs an update.
import { invoke } from "./index";

export interface UpdateOffer {
  version: string;
  notes?: string | null;
  pub_date?: string | null;
}

/** The newer version the update endpoint offers, or null when this is the latest. */
export async function checkForUpdate(): Promise<UpdateOffer | null> {
  const offer = await invoke<UpdateOffer | null>("plugin:updater.check", {});
  return offer && typeof offer.version === "string" ? offer : null;
}

/** Downloads, verifies and installs the offered update; the caller restarts afterwards. */
export function installUpdate(): Promise<null> {
  return invoke("plugin:updater.install", {});
}
