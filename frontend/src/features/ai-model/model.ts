// The rules and texts of the local AI model panel: sizes, the progress event and percentage, the first
// selection and the action button.
import type { HardwareInfo, ModelCatalogEntry } from "../../bridge/ai";

/** Decimal units: one decimal in GB, whole MB, whole KB of at least 1. */
export function formatSize(bytes: number): string {
  if (bytes >= 1_000_000_000) return `${(bytes / 1e9).toFixed(1)} GB`;
  if (bytes >= 1_000_000) return `${Math.round(bytes / 1e6)} MB`;
  return `${Math.max(1, Math.round(bytes / 1000))} KB`;
}

/** The back end's event for a model's download progress. */
export function downloadEventName(modelId: string): string {
  return `model:download:${modelId.replace(/[^A-Za-z0-9_-]/g, "_")}`;
}

/** Where a download stands: bytes so far and the size when known, and the rate since it was first seen. */
export interface Transfer {
  downloaded: number;
  total: number | null;
  bytesPerSecond: number | null;
}

/** A first sample of a download, from which its rate is measured (a resumed download starts above 0). */
export interface TransferStart {
  at: number;
  downloaded: number;
}

/** The rate once a second has passed since the first sample; null before. */
export function transferRate(start: TransferStart, now: number, downloaded: number): number | null {
  const seconds = (now - start.at) / 1000;
  if (seconds < 1) return null;
  return Math.max(0, downloaded - start.downloaded) / seconds;
}

/** "1.2 GB of 3.4 GB · 12 MB/s": what has arrived, of how much, and how fast. */
export function transferLine(t: Transfer): string {
  let text = t.total
    ? `${formatSize(t.downloaded)} of ${formatSize(t.total)}`
    : `${formatSize(t.downloaded)}`;
  if (t.bytesPerSecond !== null) text += ` · ${formatSize(t.bytesPerSecond)}/s`;
  return text;
}

export const DOWNLOAD_CANCELLED_TEXT =
  "Download cancelled. What has arrived is kept, so the next try resumes.";

/** A whole percentage, at most 100, or null when the size is unknown. */
export function progressPercent(downloaded: number, total: number | null): number | null {
  if (total === null || total === 0) return null;
  return Math.min(100, Math.round((downloaded / total) * 100));
}

export function chatModels(models: ModelCatalogEntry[]): ModelCatalogEntry[] {
  return models.filter((m) => m.kind === "chat");
}

export function hardwareLine(hw: HardwareInfo | undefined): string {
  if (!hw) return "Detecting hardware…";
  return `${hw.cpu_brand} · ${formatSize(hw.total_ram_bytes)} RAM · ${formatSize(hw.free_disk_bytes)} free`;
}

export function modelDetailLine(m: ModelCatalogEntry): string {
  return `${m.parameters} · ${formatSize(m.approximate_size_bytes)} · ${m.licence}`;
}

/**
 * The selection to make while nothing is selected: the active model, else (once the active-model
 * question is answered) the recommendation; null when it is not time yet.
 */
export function initialSelection(
  active: string | null | undefined,
  activeAnswered: boolean,
  recommended: string | undefined,
): string | null {
  if (active) return active;
  if (activeAnswered && recommended) return recommended;
  return null;
}

export type ActionLabel =
  | { kind: "downloading"; text: string }
  | { kind: "active"; text: "Active" }
  | { kind: "download"; text: "Download & activate" }
  | { kind: "activate"; text: "Activate" };

export interface ActionState {
  disabled: boolean;
  label: ActionLabel;
}

export function actionState(
  selected: string,
  active: string | null,
  busy: boolean,
  progress: number | null,
  onDisk = false,
): ActionState {
  const isActive = selected !== "" && selected === active;
  const disabled = busy || selected === "" || isActive;
  if (busy)
    return {
      disabled,
      label: { kind: "downloading", text: progress === null ? "Preparing…" : `Downloading ${progress}%` },
    };
  if (isActive) return { disabled, label: { kind: "active", text: "Active" } };
  // A model already on disk is only loaded: offering a download would promise gigabytes that never come.
  if (onDisk) return { disabled, label: { kind: "activate", text: "Activate" } };
  return { disabled, label: { kind: "download", text: "Download & activate" } };
}
