// The mic button's rules and texts: its look per mode, the download percentage, the size hint, what a
// dictation event means, and how a host puts a transcript into its text box.
import type { SttStatus } from "../../bridge/stt";

export type MicMode = "idle" | "downloading" | "recording";
export type MicIcon = "mic" | "loader" | "download";

export const STT_STATUS_KEY = ["stt_status"] as const;
export const STT_STATUS_FRESH_MS = 30_000;

export const VOICE_READY_TEXT = "Voice model ready. Click the mic to dictate.";
export const NO_SPEECH_TEXT = "No speech detected.";
export const VOICE_FAILED_TEXT = "Voice input failed.";
export const KEPT_TEXT = "Your recording is kept until you transcribe or discard it.";
export const KEPT_NEEDS_MODEL_TEXT = "Download the voice model with the mic button first.";

export function downloadFailedText(error: string): string {
  return `Couldn't download the voice model: ${error}`;
}

/** The new percentage for a progress event; an event without a total leaves it as it was. */
export function nextPercent(current: number, downloaded: number, total: number): number {
  if (!(total > 0)) return current;
  return Math.min(100, Math.round((downloaded / total) * 100));
}

/** " (~290 MB)" for the recommended model, "" when the status names none. */
export function sizeHint(status: SttStatus | undefined): string {
  const row = status?.models.find((m) => m.id === status.recommendedId);
  if (!row) return "";
  return ` (~${Math.round(row.approximateSize / 1_000_000)} MB)`;
}

/** Whether the kept recording can be transcribed now: the recommended voice model is on disk. */
export function keptTranscribable(status: SttStatus | undefined): boolean {
  return status?.models.find((m) => m.id === status.recommendedId)?.downloaded ?? false;
}

export interface MicLook {
  icon: MicIcon;
  title: string;
  filled: boolean;
  pulsing: boolean;
  muted: boolean;
}

export function micLook(mode: MicMode, ready: boolean, percent: number, hint: string): MicLook {
  if (mode === "recording")
    return {
      icon: "mic",
      title: "Listening… pause when you're done, or click to cancel",
      filled: true,
      pulsing: true,
      muted: false,
    };
  if (mode === "downloading")
    return {
      icon: "loader",
      title: `Downloading voice model… ${percent}% (click to cancel)`,
      filled: false,
      pulsing: false,
      muted: false,
    };
  if (ready)
    return { icon: "mic", title: "Dictate (voice input)", filled: false, pulsing: false, muted: false };
  return { icon: "download", title: `Set up voice input${hint}`, filled: false, pulsing: false, muted: true };
}

/** The transcript of a "dictation:result" payload, or null when it holds nothing but white space. */
export function transcriptOf(payload: unknown): string | null {
  const text = (payload as { text?: unknown } | null)?.text;
  const trimmed = typeof text === "string" ? text.trim() : "";
  return trimmed === "" ? null : trimmed;
}

/** The notice for a "dictation:error" payload. */
export function dictationErrorText(payload: unknown): string {
  return typeof payload === "string" ? payload : VOICE_FAILED_TEXT;
}

/** A box that holds words keeps them, less trailing white space, then one space and the transcript. */
export function mergeTranscript(box: string, transcript: string): string {
  if (box.trim() === "") return transcript;
  return `${box.trimEnd()} ${transcript}`;
}

/** Whether a marked automatic send goes now. */
export function shouldAutoSend(marked: boolean, box: string, hostFree: boolean): boolean {
  return marked && box.trim() !== "" && hostFree;
}
