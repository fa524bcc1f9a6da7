// One turn of the conversation: the user's bubble, then the answer, report, draft or chart, or its
// spinner while pending (a draft shows its text as it is written, with a Stop) and its fallback after a
// failure.
import { LoaderCircle, Square } from "lucide-react";
import { memo } from "react";
import { advancedStore } from "../../stores/prefs";
import { CopyAction } from "../../ui/CopyAction";
import { Markdown } from "../../ui/Markdown";
import { ChartView } from "./ChartView";
import { ResultTable, SqlBlock, StepList, Toggle } from "./DataView";
import {
  citationLine,
  DRAFT_FAILED_TEXT,
  DRAFT_GROUNDING_TEXT,
  DRAFT_STOPPED_EMPTY_TEXT,
  DRAFT_STOPPED_TEXT,
  dataToggleLabel,
  needsSourceMaterial,
  reportProgressText,
  streamedDraftText,
  type Turn,
  turnText,
} from "./model";

export function Pending({ text }: { text: string }) {
  return (
    <div className="turn-reply pending">
      <LoaderCircle size={14} className="spin" aria-hidden="true" />
      <span>{text}</span>
    </div>
  );
}

function Failed({ text }: { text: string }) {
  return <p className="turn-reply turn-failed">{text}</p>;
}

type DraftTurn = Extract<Turn, { kind: "draft" }>;

/** A draft being written: the text so far (or the spinner until the first piece) and its Stop. */
function DraftInProgress({ turn, onStop }: { turn: DraftTurn; onStop: (turnId: string) => void }) {
  const text = streamedDraftText(turn.streamed ?? "");
  return (
    <div
      className={text === "" ? "turn-reply pending draft-live" : "turn-reply draft-live"}
      data-testid="draft-live"
    >
      {text === "" ? (
        <>
          <LoaderCircle size={14} className="spin" aria-hidden="true" />
          <span>Drafting…</span>
        </>
      ) : (
        <div className="draft-streamed">
          <Markdown text={text} />
        </div>
      )}
      <button
        type="button"
        className="btn btn-small draft-stop"
        disabled={turn.stopping}
        onClick={() => onStop(turn.id)}
      >
        {turn.stopping ? (
          <LoaderCircle size={12} className="spin" aria-hidden="true" />
        ) : (
          <Square size={12} aria-hidden="true" />
        )}
        {turn.stopping ? "Stopping…" : "Stop"}
      </button>
    </div>
  );
}

function Reply({ turn, reportStep, onAddSource, onStop }: TurnViewProps) {
  switch (turn.kind) {
    case "qa": {
      if (turn.pending) return <Pending text="Thinking…" />;
      const answer = turn.answer;
      if (!answer) return <Failed text="Sorry, I couldn't answer that one. Try rephrasing the question." />;
      const toggle = dataToggleLabel(answer);
      return (
        <div className="turn-reply">
          <Markdown text={answer.answer} />
          <div className="turn-actions">
            <CopyAction text={answer.answer} />
          </div>
          {toggle && (
            <Toggle label={toggle}>
              {answer.steps.length > 0 ? (
                <StepList steps={answer.steps} />
              ) : (
                <>
                  <SqlBlock sql={answer.sql} />
                  <ResultTable columns={answer.columns} rows={answer.rows} truncated={answer.truncated} />
                </>
              )}
            </Toggle>
          )}
        </div>
      );
    }
    case "report": {
      if (turn.pending) return <Pending text={reportProgressText(reportStep)} />;
      const report = turn.report;
      if (!report) return <Failed text="Sorry, I couldn't generate that report. The data may not fit it." />;
      return (
        <div className="turn-reply report">
          <div className="report-head">
            <h3 className="report-title">{report.title}</h3>
            <CopyAction text={`${report.title}\n\n${report.narrative}`} label="Copy report" />
          </div>
          <Markdown text={report.narrative} />
          <Toggle label={`Figures & queries (${report.metrics.length})`}>
            <StepList steps={report.metrics} />
          </Toggle>
        </div>
      );
    }
    case "draft": {
      if (turn.pending) return <DraftInProgress turn={turn} onStop={onStop} />;
      const result = turn.result;
      if (!result) {
        if (turn.stopped) return <p className="turn-reply draft-stopped">{DRAFT_STOPPED_EMPTY_TEXT}</p>;
        if (needsSourceMaterial(turn.error))
          return (
            <div className="turn-reply">
              <p className="turn-failed">{DRAFT_GROUNDING_TEXT}</p>
              <button type="button" className="btn btn-small" onClick={onAddSource}>
                Add Source Material
              </button>
            </div>
          );
        return <Failed text={DRAFT_FAILED_TEXT} />;
      }
      const cite = advancedStore.getState().draftCitationsEnabled;
      return (
        <div className="turn-reply">
          <div className="turn-actions">
            <CopyAction text={result.content} label="Copy draft" />
          </div>
          <Markdown text={result.content} />
          {result.stopped && <p className="draft-stopped">{DRAFT_STOPPED_TEXT}</p>}
          {cite && result.citations.length > 0 && (
            <div className="citations">
              <h4>Sources</h4>
              <ul>
                {result.citations.map((c, i) => (
                  <li key={i}>{citationLine(i, c.source_name, c.snippet)}</li>
                ))}
              </ul>
            </div>
          )}
        </div>
      );
    }
    case "chart": {
      if (turn.pending) return <Pending text="Building your chart…" />;
      if (!turn.result)
        return <Failed text="Sorry, I couldn't build that chart. Try rephrasing what to plot." />;
      return (
        <div className="turn-reply">
          <ChartView result={turn.result} />
        </div>
      );
    }
  }
}

interface TurnViewProps {
  turn: Turn;
  reportStep: string | null;
  onAddSource: () => void;
  /** Stops the pending draft of that turn. */
  onStop: (turnId: string) => void;
}

/** Memoised: typing in the input re-renders the tab, and a long thread must not re-render with it. */
export const TurnView = memo(function TurnView(props: TurnViewProps) {
  return (
    <div className="turn" data-testid="turn">
      <div className="bubble-user">{turnText(props.turn)}</div>
      <Reply {...props} />
    </div>
  );
});
