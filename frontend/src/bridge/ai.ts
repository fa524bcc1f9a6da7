// Wrappers of the local AI model commands: the catalogue, hardware facts, recommendation, download,
// load, stopping a generation and the active model.
import { invoke } from "./index";

export interface ModelCatalogEntry {
  id: string;
  display_name: string;
  description: string;
  kind: "chat" | "embedding" | "rerank";
  hugging_face_repo: string;
  hugging_face_file: string;
  approximate_size_bytes: number;
  context_length: number;
  licence: string;
  size_class: string;
  family: string;
  quant_label: string;
  is_default_quant: boolean;
  kv_bytes_per_token: number;
  parameters: string;
  min_ram_bytes: number;
  /** The model's file is on disk already: choosing it only loads it. */
  downloaded?: boolean;
  recommended_ram_bytes: number;
  recommended_vram_bytes: number;
  disk_footprint_bytes: number;
  sha256: string | null;
  download_url: string | null;
}

export interface HardwareInfo {
  total_ram_bytes: number;
  available_ram_bytes: number;
  cpu_brand: string;
  cpu_cores: number;
  free_disk_bytes: number;
  gpu: { kind: string; vram_bytes: number | null };
}

export interface ModelRecommendation {
  model_id: string;
  tier: "comfortable" | "loadable" | "fallback";
  confidence: "high" | "low";
  rationale: string;
}

export interface DownloadProgress {
  model_id: string;
  downloaded: number;
  total: number | null;
}

export function listAiModels(): Promise<ModelCatalogEntry[]> {
  return invoke("list_ai_models", {});
}

export function getAiHardwareInfo(): Promise<HardwareInfo> {
  return invoke("get_ai_hardware_info", {});
}

export function recommendAiModel(): Promise<ModelRecommendation> {
  return invoke("recommend_ai_model", {});
}

export function ensureActiveAiModel(): Promise<string | null> {
  return invoke("ensure_active_ai_model", {});
}

export function downloadAiModel(modelId: string): Promise<null> {
  return invoke("download_ai_model", { modelId });
}

/** Stops the running model download; it then fails with "download cancelled" and keeps what arrived. */
export function cancelAiDownload(): Promise<null> {
  return invoke("cancel_ai_download", {});
}

/** Stops whatever generation the local model is running; it ends at its next token with the text so far. */
export function cancelAiGeneration(): Promise<null> {
  return invoke("cancel_ai_generation", {});
}

export function loadAiModel(modelId: string): Promise<null> {
  return invoke("load_ai_model", { modelId });
}
