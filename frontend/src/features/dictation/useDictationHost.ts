// What a host of the mic button does with a transcript: add it to its text box and, when the voice
// auto-send preference is on, send the box as its own send button would once the host is free.
import { useCallback, useEffect, useRef, useState } from "react";
import { advancedStore } from "../../stores/prefs";
import { mergeTranscript, shouldAutoSend } from "./model";

export interface DictationHost {
  value: string;
  setValue: (next: string) => void;
  /** Sends the box, reading it as the send button does. */
  send: () => void;
  /** No request of the host's own is in flight and what it sends to is there. */
  free: boolean;
}

/** The transcript handler to give the mic button. */
export function useDictationHost({
  value,
  setValue,
  send,
  free,
}: DictationHost): (transcript: string) => void {
  const [marked, setMarked] = useState(false);
  const latest = useRef({ value, send });
  latest.current = { value, send };

  useEffect(() => {
    if (!shouldAutoSend(marked, value, free)) return;
    setMarked(false);
    latest.current.send();
  }, [marked, value, free]);

  return useCallback(
    (transcript: string) => {
      setValue(mergeTranscript(latest.current.value, transcript));
      if (advancedStore.getState().voiceAutoSend) setMarked(true);
    },
    [setValue],
  );
}
