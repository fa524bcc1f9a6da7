// The outcome of a push: success only when every row the confirmation counted was written, the counts line,
// and the failed records or the all-written note.
import { AlertTriangle, CheckCircle2, HelpCircle, XCircle } from "lucide-react";
import type { SyncResult } from "../../bridge/sync";
import { demoWriteNote } from "../../lib/shared";
import {
  alreadyInSalesforce,
  failedLine,
  failedRecords,
  notConfirmed,
  resultHeading,
  resultLine,
  resultOutcome,
  unconfirmedText,
  unwrittenText,
} from "./model";

const LOOK = {
  applied: { Icon: CheckCircle2, tone: "text-success" },
  failed: { Icon: XCircle, tone: "text-destructive" },
  partial: { Icon: AlertTriangle, tone: "text-warning" },
  unconfirmed: { Icon: HelpCircle, tone: "text-warning" },
} as const;

function RecordList({ title, records }: { title: string; records: SyncResult["results"] }) {
  if (records.length === 0) return null;
  return (
    <section className="failed-records">
      <h3>{title}</h3>
      <ul>
        {records.map((r, k) => (
          <li key={k} className="small">
            {failedLine(r)}
          </li>
        ))}
      </ul>
    </section>
  );
}

export function Results({
  result,
  counted,
  onStartOver,
}: {
  result: SyncResult;
  counted: number;
  onStartOver: () => void;
}) {
  const failed = failedRecords(result);
  const unsure = notConfirmed(result);
  const already = alreadyInSalesforce(result);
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
      {unsure.length > 0 ? (
        <p className="small text-warning" role="alert">
          {unconfirmedText(result)}
        </p>
      ) : null}
      <RecordList title="Not confirmed by Salesforce" records={unsure} />
      <RecordList title="Already in Salesforce" records={already} />
      <RecordList title="Failed records" records={failed} />
      {outcome === "applied" && failed.length === 0 ? (
        <p className="text-success small">Every record was written successfully</p>
      ) : null}
    </div>
  );
}
