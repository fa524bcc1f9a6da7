// What every audit tab shares: the org choice of the whole-org tabs, one audit's run with its shown result
// and summary (a late answer for an org or result no longer shown is dropped), and the chat-model check.
import { useCallback, useEffect, useRef, useState } from "react";
import { errorText } from "../../lib/errors";
import { showErrorNotification } from "../../lib/notify";
import { useActiveAiModel } from "../ai-model/hooks";
import { useSobjects, useUsableConnections } from "../data/hooks";
import { keptOrFirst } from "./picker-model";

/** The connections offered, the chosen one (the first until the user chooses) and the choice. */
export function useOrgChoice(onChange: () => void) {
  const connections = useUsableConnections();
  const [chosen, setChosen] = useState("");
  const connectionId = keptOrFirst(connections, chosen);
  const choose = useCallback(
    (id: string) => {
      if (id === connectionId) return;
      setChosen(id);
      onChange();
    },
    [connectionId, onChange],
  );
  return { connections, connectionId, choose };
}

/**
 * The org and object choice of a tab that audits one object. Another org or another object calls
 * `onChange` (the tabs clear their shown result), so what is shown always belongs to the org chosen.
 */
export function useObjectChoice(onChange: () => void, onObjectChange?: () => void) {
  const org = useOrgChoice(onChange);
  const [objectName, setObjectName] = useState("");
  const [open, setOpen] = useState(false);
  const sobjects = useSobjects(org.connectionId);
  const chooseObject = useCallback(
    (name: string) => {
      if (name === objectName) return;
      setObjectName(name);
      onObjectChange?.();
      onChange();
    },
    [objectName, onChange, onObjectChange],
  );
  const orgName = org.connections.find((c) => c.id === org.connectionId)?.name ?? "";
  return { org, orgName, objectName, chooseObject, open, setOpen, objects: sobjects.data ?? [] };
}

export type ObjectChoice = ReturnType<typeof useObjectChoice>;

/** True once the active-model check names a loaded chat model. */
export function useChatModelReady(): boolean {
  const active = useActiveAiModel();
  return typeof active.data === "string" && active.data !== "";
}

export interface AuditRun<R> {
  result: R | null;
  running: boolean;
  summary: string | null;
  summarising: boolean;
  /** Answers true when the call's result is the one now shown. */
  run(call: () => Promise<R>): Promise<boolean>;
  summarise(call: (result: R) => Promise<string>): Promise<void>;
  clear(): void;
}

/**
 * One audit's shown state. `failed` prefixes the error notification of a failed run. Every run, clear
 * and new result moves a generation on, so an answer that arrives after it is not shown.
 */
export function useAuditRun<R>(failed: string): AuditRun<R> {
  const [result, setResult] = useState<R | null>(null);
  const [running, setRunning] = useState(false);
  const [summary, setSummary] = useState<string | null>(null);
  const [summarising, setSummarising] = useState(false);
  const generation = useRef(0);
  // Set with the result itself, so a click in the same paint as the result already summarises it.
  const resultRef = useRef<R | null>(null);
  useEffect(
    () => () => {
      generation.current += 1;
    },
    [],
  );

  const clear = useCallback(() => {
    generation.current += 1;
    resultRef.current = null;
    setResult(null);
    setSummary(null);
    setRunning(false);
    setSummarising(false);
  }, []);

  const run = useCallback(
    async (call: () => Promise<R>) => {
      const mine = ++generation.current;
      setRunning(true);
      setSummarising(false);
      try {
        const answer = await call();
        if (mine !== generation.current) return false;
        resultRef.current = answer;
        setResult(answer);
        setSummary(null);
        return true;
      } catch (err) {
        if (mine === generation.current) showErrorNotification(`${failed}${errorText(err)}`);
        return false;
      } finally {
        if (mine === generation.current) setRunning(false);
      }
    },
    [failed],
  );

  const summarise = useCallback(async (call: (result: R) => Promise<string>) => {
    const shown = resultRef.current;
    if (shown === null) return;
    const mine = generation.current;
    setSummarising(true);
    try {
      const text = await call(shown);
      if (mine === generation.current) setSummary(text);
    } catch (err) {
      if (mine === generation.current) showErrorNotification(`Couldn't summarise: ${errorText(err)}`);
    } finally {
      if (mine === generation.current) setSummarising(false);
    }
  }, []);

  return { result, running, summary, summarising, run, summarise, clear };
}
