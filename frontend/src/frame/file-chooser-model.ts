// Rules of the in-page file chooser: which entries a dialog shows, how a typed name becomes a path, where
// browsing starts, and the replace question a save asks before naming an existing file.
import type { FileFilter } from "../bridge/dialogs";
import type { FolderEntry } from "../bridge/files";

/** Folders always; files only when the dialog picks files and their extension is one of the filters'. Hidden entries stay hidden. */
export function shownEntries(
  entries: FolderEntry[],
  filters: FileFilter[] | undefined,
  directory: boolean,
): FolderEntry[] {
  const extensions = (filters ?? []).flatMap((f) => f.extensions.map((e) => e.toLowerCase()));
  return entries.filter((e) => {
    if (e.name.startsWith(".")) return false;
    if (e.dir) return true;
    if (directory) return false;
    if (extensions.length === 0 || extensions.includes("*")) return true;
    const dot = e.name.lastIndexOf(".");
    return dot > 0 && extensions.includes(e.name.slice(dot + 1).toLowerCase());
  });
}

export function joinPath(folder: string, name: string): string {
  return folder.endsWith("/") ? `${folder}${name}` : `${folder}/${name}`;
}

/** A typed absolute path stays as typed; a bare or relative name is taken inside the folder shown. */
export function resolveTyped(typed: string, folder: string | null): string {
  const value = typed.trim();
  if (value === "" || value.startsWith("/") || folder === null) return value;
  return joinPath(folder, value);
}

export function baseName(path: string): string {
  const trimmed = path.replace(/\/+$/, "");
  return trimmed.slice(trimmed.lastIndexOf("/") + 1);
}

export function folderOf(path: string): string {
  const at = path.replace(/\/+$/, "").lastIndexOf("/");
  return at <= 0 ? "/" : path.slice(0, at);
}

/** The folder browsing starts in: the default path's own folder when it is absolute, else the home folder (undefined). */
export function startFolder(defaultPath: string | undefined): string | undefined {
  if (!defaultPath?.startsWith("/")) return undefined;
  return defaultPath.endsWith("/") ? defaultPath : folderOf(defaultPath);
}

/** The name a save field starts with: the default path's file name. */
export function startName(defaultPath: string | undefined): string {
  if (!defaultPath) return "";
  return defaultPath.startsWith("/") ? (defaultPath.endsWith("/") ? "" : baseName(defaultPath)) : defaultPath;
}

export function replaceQuestion(path: string): string {
  return `Replace ${baseName(path)}?`;
}

export function sizeText(bytes: number | undefined): string {
  if (bytes === undefined) return "";
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}
