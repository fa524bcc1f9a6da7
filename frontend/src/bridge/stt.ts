// Wrappers of the speech-to-text commands: the voice-model status and download, and dictation.
import { invoke } from "./index";

export interface SttModelEntry {
  id: string;
  displayName: string;
  description: string;
  hfRepo: string;
  files: string[];
  approximateSize: number;
  cpuBound: boolean;
  downloaded: boolean;
}

export interface SttStatus {
  recommendedId: string;
  ready: boolean;
  models: SttModelEntry[];
  /** A finished recording waits to be transcribed or discarded: no working voice model was there. */
  keptRecording?: boolean;
}

/** The payload of "stt:download:progress". */
export interface SttDownloadProgress {
  modelId: string;
  downloaded: number;
  total: number;
}

/** The answer of stop_dictation and the payload of "dictation:result". */
export interface DictationResult {
  text: string;
}

export function sttStatus(): Promise<SttStatus> {
  return invoke("stt_status", {});
}

/** Null picks the model that suits this machine. */
export function downloadStt(modelId: string | null): Promise<null> {
  return invoke("download_stt", { modelId });
}

export function cancelSttDownload(): Promise<null> {
  return invoke("cancel_stt_download", {});
}

export function startDictation(): Promise<null> {
  return invoke("start_dictation", {});
}

export function stopDictation(): Promise<DictationResult> {
  return invoke("stop_dictation", {});
}

export function cancelDictation(): Promise<null> {
  return invoke("cancel_dictation", {});
}

export function startDictationHandsFree(): Promise<null> {
  return invoke("start_dictation_hands_free", {});
}

/** Transcribes the recording kept from a dictation that found no working voice model. */
export function transcribeKeptDictation(): Promise<DictationResult> {
  return invoke("transcribe_kept_dictation", {});
}

export function discardKeptDictation(): Promise<null> {
  return invoke("discard_kept_dictation", {});
}
