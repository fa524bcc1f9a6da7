// The Ask tab: questions in plain words about the chosen org, answered by the local model over the
// org's admin pool (a local snapshot built here). Each question stands alone and nothing is stored.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { Database, Loader2, RefreshCw } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { buildAdminPool, getAdminPool } from "../../bridge/admin-health";
import { askDataPool } from "../../bridge/assistant";
import { errorText } from "../../lib/errors";
import { notify, showErrorNotification } from "../../lib/notify";
import { SendButton } from "../../ui/Composer";
import { Markdown } from "../../ui/Markdown";
import { useActiveAiModel } from "../ai-model/hooks";
import { ResultTable, SqlBlock, Toggle } from "../assistant/DataView";
import { Pending } from "../assistant/TurnView";
import { MicButton } from "../dictation/MicButton";
import { useDictationHost } from "../dictation/useDictationHost";
import {
  ASK_TEXTS,
  type AskTurn,
  adminPoolKey,
  askLead,
  leftOutLine,
  poolLine,
  questionPending,
  questionToSend,
  showsData,
} from "./ask-model";
import { Busy, EmptyText, OrgChoice } from "./AuditParts";
import { useOrgChoice } from "./hooks";
import "../assistant/assistant.css";
import "./health.css";

export function AskTab() {
  const active = useActiveAiModel();
  if (typeof active.data === "string" && active.data !== "") return <AskConversation />;
  return (
    <div className="audit">
      {active.isPending ? <Busy text={ASK_TEXTS.loadingModel} /> : <EmptyText text={ASK_TEXTS.noModel} />}
    </div>
  );
}

/** The current time, again every half minute, so "built 5m ago" keeps up. */
function useNow(): number {
  const [now, setNow] = useState(Date.now);
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 30_000);
    return () => clearInterval(timer);
  }, []);
  return now;
}

function AskConversation() {
  const queryClient = useQueryClient();
  const [turns, setTurns] = useState<AskTurn[]>([]);
  const [input, setInput] = useState("");
  const [building, setBuilding] = useState(false);
  // Answers find their turn by id, so one that comes back after the conversation was cleared is dropped.
  const nextId = useRef(0);
  const end = useRef<HTMLDivElement>(null);
  const now = useNow();

  // What the last build here left out; a new connection or build says its own.
  const [leftOut, setLeftOut] = useState<string | null>(null);
  const clear = useCallback(() => {
    setTurns([]);
    setLeftOut(null);
  }, []);
  const org = useOrgChoice(clear);
  const connectionId = org.connectionId;
  const shownId = useRef(connectionId);
  shownId.current = connectionId;
  const pool = useQuery({
    queryKey: adminPoolKey(connectionId),
    queryFn: () => getAdminPool(connectionId),
    enabled: connectionId !== "",
  });
  const adminPool = pool.data ?? null;
  const state = {
    poolLoading: connectionId !== "" && pool.isPending,
    hasPool: adminPool !== null,
    building,
    turns,
  };
  const pending = questionPending(turns);

  const build = async () => {
    const id = connectionId;
    setBuilding(true);
    try {
      setLeftOut(null);
      const built = await buildAdminPool(id);
      if (shownId.current === id) setLeftOut(leftOutLine(built.left_out));
      await queryClient.invalidateQueries({ queryKey: adminPoolKey(id) });
      notify.success(ASK_TEXTS.built);
    } catch (err) {
      // A failed build has already removed the old snapshot: read again so none is offered.
      void queryClient.invalidateQueries({ queryKey: adminPoolKey(id) });
      showErrorNotification(`${ASK_TEXTS.buildFailed}${errorText(err)}`);
    } finally {
      setBuilding(false);
    }
  };

  const send = () => {
    const question = questionToSend(input, state);
    if (question === null || adminPool === null) return;
    setInput("");
    const id = nextId.current++;
    setTurns((ts) => [...ts, { id, question, pending: true, answer: null }]);
    askDataPool([adminPool.id], question, [])
      .catch(() => null)
      .then((answer) =>
        setTurns((ts) => ts.map((t) => (t.id === id ? { ...t, pending: false, answer } : t))),
      );
  };

  const onTranscript = useDictationHost({
    value: input,
    setValue: setInput,
    send,
    free: !pending && !building && adminPool !== null,
  });

  // biome-ignore lint/correctness/useExhaustiveDependencies: follows each new turn and answer
  useEffect(() => {
    end.current?.scrollIntoView?.({ block: "nearest" });
  }, [turns]);

  const lead = askLead(state);
  return (
    <div className="audit">
      <div className="audit-tools card">
        <OrgChoice connections={org.connections} value={connectionId} onChoose={org.choose} />
        <button
          type="button"
          className="btn"
          disabled={connectionId === "" || building}
          onClick={() => void build()}
        >
          {building ? (
            <Loader2 size={14} className="spin" aria-hidden="true" />
          ) : adminPool ? (
            <RefreshCw size={14} aria-hidden="true" />
          ) : (
            <Database size={14} aria-hidden="true" />
          )}
          {adminPool ? ASK_TEXTS.refresh : ASK_TEXTS.build}
        </button>
        {adminPool && <span className="ask-pool-line muted small">{poolLine(adminPool, now)}</span>}
      </div>
      {leftOut && adminPool && (
        <p className="ask-left-out muted small" role="status">
          {leftOut}
        </p>
      )}
      {lead === "building" && <Busy text={ASK_TEXTS.building} />}
      {lead === "no-pool" && (
        <p className="audit-empty muted card">
          {ASK_TEXTS.noPool}
          <em>"{ASK_TEXTS.example}"</em>
        </p>
      )}
      {lead === "first-question" && <EmptyText text={ASK_TEXTS.firstQuestion} />}
      {turns.length > 0 && (
        <div className="ask-turns" aria-live="polite">
          {turns.map((turn) => (
            <TurnView key={turn.id} turn={turn} />
          ))}
          <div ref={end} className="ask-end" />
        </div>
      )}
      <div className="composer-row ask-composer">
        <input
          type="text"
          className="input ask-input"
          aria-label="Question"
          placeholder={ASK_TEXTS.placeholder}
          value={input}
          onChange={(e) => setInput(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter") {
              e.preventDefault();
              send();
            }
          }}
        />
        <MicButton onTranscript={onTranscript} disabled={pending} />
        <SendButton
          label="Ask"
          className="btn btn-primary"
          busy={pending}
          disabled={questionToSend(input, state) === null}
          onSend={send}
        />
      </div>
    </div>
  );
}

function TurnView({ turn }: { turn: AskTurn }) {
  const { answer } = turn;
  return (
    <div className="turn" data-testid="ask-turn">
      <div className="bubble-user">{turn.question}</div>
      {turn.pending ? (
        <Pending text={ASK_TEXTS.thinking} />
      ) : answer === null ? (
        <p className="turn-reply turn-failed">{ASK_TEXTS.failed}</p>
      ) : (
        <div className="turn-reply">
          <Markdown text={answer.answer} />
          {showsData(answer) && (
            <Toggle label={ASK_TEXTS.toggle}>
              <SqlBlock sql={answer.sql} />
              {answer.columns.length > 0 && (
                <ResultTable
                  columns={answer.columns}
                  rows={answer.rows}
                  truncated={answer.truncated}
                  limit={Number.POSITIVE_INFINITY}
                  cutCells
                />
              )}
            </Toggle>
          )}
        </div>
      )}
    </div>
  );
}
