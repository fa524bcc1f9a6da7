// The cached answers the local AI model panel reads, and the download-and-activate flow.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useCallback, useRef, useState } from "react";
import {
  cancelAiDownload,
  downloadAiModel,
  ensureActiveAiModel,
  getAiHardwareInfo,
  listAiModels,
  loadAiModel,
  recommendAiModel,
  type DownloadProgress,
} from "../../bridge/ai";
import { listen } from "../../bridge";
import { errorText } from "../../lib/errors";
import { notify, showErrorNotification } from "../../lib/notify";
import {
  DOWNLOAD_CANCELLED_TEXT,
  downloadEventName,
  progressPercent,
  type Transfer,
  type TransferStart,
  transferRate,
} from "./model";

export const AI_MODELS_KEY = ["ai_models"] as const;
export const AI_HARDWARE_KEY = ["ai_hardware"] as const;
export const AI_RECOMMENDATION_KEY = ["ai_recommendation"] as const;
/** Shared by every screen that needs a chat model: ready when the answer is not null. */
export const ACTIVE_AI_MODEL_KEY = ["active_ai_model"] as const;

export function useAiModels() {
  return useQuery({ queryKey: AI_MODELS_KEY, queryFn: listAiModels, staleTime: Infinity });
}

export function useAiHardware() {
  return useQuery({ queryKey: AI_HARDWARE_KEY, queryFn: getAiHardwareInfo });
}

export function useAiRecommendation() {
  return useQuery({ queryKey: AI_RECOMMENDATION_KEY, queryFn: recommendAiModel });
}

export function useActiveAiModel() {
  return useQuery({
    queryKey: ACTIVE_AI_MODEL_KEY,
    queryFn: ensureActiveAiModel,
    staleTime: 300_000,
    retry: false,
    refetchOnWindowFocus: false,
  });
}

/** Download & activate: progress from the model's events, then the load; errors as notices. */
export function useDownloadAndActivate() {
  const queryClient = useQueryClient();
  const [busy, setBusy] = useState(false);
  const [progress, setProgress] = useState<number | null>(null);
  const [transfer, setTransfer] = useState<Transfer | null>(null);
  const [cancelling, setCancelling] = useState(false);
  const cancelled = useRef(false);

  const run = useCallback(
    async (modelId: string) => {
      setBusy(true);
      setProgress(0);
      cancelled.current = false;
      let start: TransferStart | null = null;
      const stop = listen<DownloadProgress>(downloadEventName(modelId), (p) => {
        const now = Date.now();
        start ??= { at: now, downloaded: p.downloaded };
        setProgress(progressPercent(p.downloaded, p.total));
        setTransfer({
          downloaded: p.downloaded,
          total: p.total,
          bytesPerSecond: transferRate(start, now, p.downloaded),
        });
      });
      try {
        try {
          await downloadAiModel(modelId);
        } catch (err) {
          if (cancelled.current) notify.info(DOWNLOAD_CANCELLED_TEXT);
          else showErrorNotification(`Download failed: ${errorText(err)}`);
          return;
        }
        setProgress(null);
        setTransfer(null);
        try {
          await loadAiModel(modelId);
        } catch (err) {
          showErrorNotification(`Couldn't load model: ${errorText(err)}`);
          return;
        }
        await queryClient.invalidateQueries({ queryKey: ACTIVE_AI_MODEL_KEY });
        await queryClient.invalidateQueries({ queryKey: AI_MODELS_KEY });
        notify.success("AI model ready");
      } finally {
        stop();
        setProgress(null);
        setTransfer(null);
        setCancelling(false);
        setBusy(false);
      }
    },
    [queryClient],
  );

  /** Asks the back end to stop the download; the running flow then ends with the cancelled notice. */
  const cancel = useCallback(async () => {
    cancelled.current = true;
    setCancelling(true);
    try {
      await cancelAiDownload();
    } catch (err) {
      cancelled.current = false;
      setCancelling(false);
      showErrorNotification(`Couldn't cancel the download: ${errorText(err)}`);
    }
  }, []);

  return { busy, progress, transfer, cancelling, run, cancel };
}
