// Browser mode's folder listing (GET /files), which the in-page file chooser browses; the window uses the
// system's own chooser instead.
import { browserSessionToken } from "./index";

export interface FolderEntry {
  name: string;
  dir: boolean;
  size?: number;
}

export interface FolderListing {
  path: string;
  parent: string | null;
  entries: FolderEntry[];
}

/** The folder's entries (the home folder without a path); rejects with the server's sentence. */
export async function listFolder(
  path?: string,
  fetchImpl: typeof fetch = (i, o) => fetch(i, o),
): Promise<FolderListing> {
  const query = path === undefined ? "" : `?path=${encodeURIComponent(path)}`;
  let response: Response;
  try {
    response = await fetchImpl(`/files${query}`, {
      headers: { Authorization: `Bearer ${browserSessionToken()}` },
    });
  } catch (err) {
    throw `Couldn't reach Quorvel: ${err instanceof Error ? err.message : String(err)}`;
  }
  const text = await response.text();
  let body: unknown = text;
  try {
    body = JSON.parse(text);
  } catch {
    // A plain text stays the message.
  }
  if (response.status === 200) return body as FolderListing;
  throw typeof body === "string" && body !== "" ? body : `Quorvel answered with HTTP ${response.status}`;
}
