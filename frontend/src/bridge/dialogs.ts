// Message boxes and file pickers: native in the window; answered by the page itself in browser mode, where the
// server must never open a window of its own.
import { create } from "zustand";
import { invoke, isBrowserMode } from "./index";

export type MessageKind = "info" | "warning" | "error";

export interface MessageOptions {
  title?: string;
  kind?: MessageKind;
}

export interface FileFilter {
  name: string;
  extensions: string[];
}

export interface OpenOptions {
  title?: string;
  directory?: boolean;
  defaultPath?: string;
  filters?: FileFilter[];
}

export interface SaveOptions {
  title?: string;
  defaultPath?: string;
  filters?: FileFilter[];
}

interface PickerRequest {
  id: number;
  title?: string;
  directory?: boolean;
  defaultPath?: string;
  filters?: FileFilter[];
  resolve: (v: string | null) => void;
}

interface QuestionRequest {
  id: number;
  message: string;
  title?: string;
  kind?: MessageKind;
  resolve: (v: boolean) => void;
}

/** A dialog the page shows itself; `resolve` answers the caller. */
export type PageDialogRequest =
  | {
      id: number;
      type: "message";
      message: string;
      title?: string;
      kind?: MessageKind;
      resolve: (v: null) => void;
    }
  | (QuestionRequest & { type: "ask" })
  | (QuestionRequest & { type: "confirm" })
  | (PickerRequest & { type: "open" })
  | (PickerRequest & { type: "save" });

type DistributiveOmit<T, K extends PropertyKey> = T extends unknown ? Omit<T, K> : never;

interface PageDialogState {
  queue: PageDialogRequest[];
  push(request: DistributiveOmit<PageDialogRequest, "id">): void;
  answer(id: number): void;
}

let nextId = 1;

export const usePageDialogs = create<PageDialogState>((set) => ({
  queue: [],
  push: (request) => set((s) => ({ queue: [...s.queue, { ...request, id: nextId++ } as PageDialogRequest] })),
  answer: (id) => set((s) => ({ queue: s.queue.filter((r) => r.id !== id) })),
}));

function pageDialog<T>(request: DistributiveOmit<PageDialogRequest, "id" | "resolve">): Promise<T> {
  return new Promise<T>((resolve) => {
    usePageDialogs.getState().push({ ...request, resolve } as DistributiveOmit<PageDialogRequest, "id">);
  });
}

export function message(text: string, options: MessageOptions = {}): Promise<null> {
  if (isBrowserMode()) return pageDialog({ type: "message", message: text, ...options });
  return invoke("plugin:dialog.message", { message: text, ...options });
}

export function ask(text: string, options: MessageOptions = {}): Promise<boolean> {
  if (isBrowserMode()) return pageDialog({ type: "ask", message: text, ...options });
  return invoke("plugin:dialog.ask", { message: text, ...options });
}

export function confirm(text: string, options: MessageOptions = {}): Promise<boolean> {
  if (isBrowserMode()) return pageDialog({ type: "confirm", message: text, ...options });
  return invoke("plugin:dialog.confirm", { message: text, ...options });
}

/** The chosen file or folder's path, or null when the user cancelled. */
export async function openPath(options: OpenOptions = {}): Promise<string | null> {
  if (isBrowserMode()) return pageDialog({ type: "open", ...options });
  const picked = await invoke<string | string[] | null>("plugin:dialog.open", {
    ...options,
    multiple: false,
  });
  return Array.isArray(picked) ? (picked[0] ?? null) : picked;
}

/**
 * Several files at once: the chosen paths, empty when the user cancelled. The page's own chooser picks one
 * file at a time.
 */
export async function openPaths(options: OpenOptions = {}): Promise<string[]> {
  if (isBrowserMode()) {
    const picked = await pageDialog<string | null>({ type: "open", ...options });
    return picked ? [picked] : [];
  }
  const picked = await invoke<string | string[] | null>("plugin:dialog.open", { ...options, multiple: true });
  if (Array.isArray(picked)) return picked;
  return picked ? [picked] : [];
}

/**
 * The path to save to, or null when the user cancelled. Both the system's picker and the page's own chooser
 * ask before they name a file that exists, so a path they answer carries the user's agreement to replace
 * it: the export it goes to is called with `replace` set.
 */
export function savePath(options: SaveOptions = {}): Promise<string | null> {
  if (isBrowserMode()) return pageDialog({ type: "save", ...options });
  return invoke("plugin:dialog.save", { ...options });
}
