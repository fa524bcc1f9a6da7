// The outcome of a push: success only when every row the confirmation counted was written, the counts line,
// and the failed records or the all-written note.
import { AlertTriangle, CheckCircle2, XCircle } from "lucide-react";
import type { SyncResult } from "../../bridge/sync";
import { demoWriteNote } from "../../lib/shared";
import { failedLine, resultHeading, resultLine, resultOutcome, unwrittenText } from "./model";

const LOOK = {
  applied: { Icon: CheckCircle2, tone: "text-success" },
  failed: { Icon: XCircle, tone: "text-destructive" },
  partial: { Icon: AlertTriangle, tone: "text-warning" },
} as const;

export function Results({
  result,
  counted,
  onStartOver,
}: {
  result: SyncResult;
  counted: number;
  onStartOver: () => void;
}) {
  const failed = result.results.filter((r) => !r.success);
  const outcome = resultOutcome(result, counted);
  const { Icon, tone } = LOOK[outcome];
  const unwritten = unwrittenText(result, counted);
  const demoNote = demoWriteNote(result.connection_id);
  return (
    <div className="card sync-results">
      <div className="results-head">
        <Icon size={28} className={tone} aria-hidden="true" />
        <div>
          <h2>{resultHeading(result, counted)}</h2>
          {result.history_error ? (
            <p className="small text-warning history-error" role="alert">
              {result.history_error}
            </p>
          ) : null}
          <p className="muted">{resultLine(result)}</p>
          {demoNote ? <p className="small text-warning">{demoNote}</p> : null}
        </div>
        <button type="button" className="btn" onClick={onStartOver}>
          Start over
        </button>
      </div>
      {unwritten ? <p className="small text-destructive">{unwritten}</p> : null}
      {failed.length > 0 ? (
        <section className="failed-records">
          <h3>Failed records</h3>
          <ul>
            {failed.map((r, k) => (
              <li key={k} className="small">
                {failedLine(r)}
              </li>
            ))}
          </ul>
        </section>
      ) : outcome === "applied" ? (
        <p className="text-success small">Every record was written successfully</p>
      ) : null}
    </div>
  );
}
