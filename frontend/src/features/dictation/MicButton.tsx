// The mic button beside a text box: sets voice input up on first use (downloads the voice models), then
// dictates hands-free and hands the transcript to its host. A recording the back end kept because no
// working voice model was there shows above the button with "Transcribe" and "Discard".
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { Download, LoaderCircle, Mic } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { listen } from "../../bridge";
import {
  cancelDictation,
  cancelSttDownload,
  discardKeptDictation,
  downloadStt,
  startDictationHandsFree,
  sttStatus,
  type SttDownloadProgress,
  transcribeKeptDictation,
} from "../../bridge/stt";
import { errorText } from "../../lib/errors";
import { notify, showErrorNotification } from "../../lib/notify";
import {
  dictationErrorText,
  downloadFailedText,
  KEPT_NEEDS_MODEL_TEXT,
  KEPT_TEXT,
  keptTranscribable,
  type MicMode,
  micLook,
  NO_SPEECH_TEXT,
  nextPercent,
  STT_STATUS_FRESH_MS,
  STT_STATUS_KEY,
  sizeHint,
  transcriptOf,
  VOICE_READY_TEXT,
} from "./model";
import "./dictation.css";

export interface MicButtonProps {
  onTranscript: (text: string) => void;
  disabled?: boolean;
}

export function useSttStatus() {
  return useQuery({ queryKey: STT_STATUS_KEY, queryFn: sttStatus, staleTime: STT_STATUS_FRESH_MS });
}

export function MicButton({ onTranscript, disabled = false }: MicButtonProps) {
  const queryClient = useQueryClient();
  const status = useSttStatus();
  const [mode, setMode] = useState<MicMode>("idle");
  const [percent, setPercent] = useState(0);
  const [keptBusy, setKeptBusy] = useState(false);
  const handler = useRef(onTranscript);
  handler.current = onTranscript;
  const refreshStatus = useCallback(
    () => queryClient.invalidateQueries({ queryKey: STT_STATUS_KEY }),
    [queryClient],
  );

  // Every button hears every event: they carry no address of the button that started the work.
  useEffect(() => {
    const stops = [
      listen<SttDownloadProgress>("stt:download:progress", (p) =>
        setPercent((current) => nextPercent(current, p.downloaded, p.total)),
      ),
      listen<unknown>("dictation:result", (payload) => {
        const text = transcriptOf(payload);
        if (text === null) notify.info(NO_SPEECH_TEXT);
        else handler.current(text);
        setMode("idle");
      }),
      listen<unknown>("dictation:error", (payload) => {
        showErrorNotification(dictationErrorText(payload));
        setMode("idle");
        // The failure may have left the recording kept.
        void refreshStatus();
      }),
    ];
    return () => {
      for (const stop of stops) stop();
    };
  }, [refreshStatus]);

  const ready = status.data?.ready ?? false;
  const kept = status.data?.keptRecording === true;
  const look = micLook(mode, ready, percent, sizeHint(status.data));

  const click = async () => {
    if (mode === "recording") {
      setMode("idle");
      await cancelDictation().catch(() => {});
      return;
    }
    if (mode === "downloading") {
      await cancelSttDownload().catch(() => {});
      return;
    }
    if (ready) {
      try {
        await startDictationHandsFree();
        setMode("recording");
      } catch (err) {
        showErrorNotification(errorText(err));
        setMode("idle");
        void refreshStatus();
      }
      return;
    }
    setMode("downloading");
    setPercent(0);
    try {
      await downloadStt(null);
      notify.success(VOICE_READY_TEXT);
      await refreshStatus();
    } catch (err) {
      showErrorNotification(downloadFailedText(errorText(err)));
    } finally {
      setMode("idle");
    }
  };

  const keptAction = async (action: "transcribe" | "discard") => {
    setKeptBusy(true);
    try {
      if (action === "discard") await discardKeptDictation();
      else {
        const text = transcriptOf(await transcribeKeptDictation());
        if (text === null) notify.info(NO_SPEECH_TEXT);
        else handler.current(text);
      }
    } catch (err) {
      showErrorNotification(errorText(err));
    } finally {
      await refreshStatus();
      setKeptBusy(false);
    }
  };

  const transcribable = keptTranscribable(status.data);
  const Icon = look.icon === "mic" ? Mic : look.icon === "loader" ? LoaderCircle : Download;
  const classes = ["btn", "mic-button"];
  if (look.filled) classes.push("mic-button-filled");
  if (look.pulsing) classes.push("mic-button-pulsing");
  if (look.muted) classes.push("mic-button-muted");
  return (
    <span className="mic-holder">
      {kept && (
        <div className="mic-kept" role="group" aria-label="Kept recording" data-testid="mic-kept">
          <span className="mic-kept-text">{KEPT_TEXT}</span>
          <button
            type="button"
            className="btn mic-kept-action"
            disabled={keptBusy || !transcribable}
            title={transcribable ? undefined : KEPT_NEEDS_MODEL_TEXT}
            onClick={() => void keptAction("transcribe")}
          >
            Transcribe
          </button>
          <button
            type="button"
            className="btn mic-kept-action"
            disabled={keptBusy}
            onClick={() => void keptAction("discard")}
          >
            Discard
          </button>
        </div>
      )}
      <button
        type="button"
        className={classes.join(" ")}
        title={look.title}
        aria-label={look.title}
        data-testid="mic-button"
        data-mode={mode}
        disabled={disabled || status.isPending}
        onClick={() => void click()}
      >
        <Icon size={16} aria-hidden="true" className={look.icon === "loader" ? "spin" : undefined} />
      </button>
    </span>
  );
}
