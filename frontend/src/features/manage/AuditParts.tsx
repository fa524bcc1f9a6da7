// The pieces every audit tab is made of: the org choice of the whole-org tabs, the run button, the
// waiting and empty texts, the summary line with its warning, and the summary button with its band.
import { CheckCircle2, Loader2, Play, Sparkles, TriangleAlert } from "lucide-react";
import type { ReactNode } from "react";
import type { ConnectionRow } from "../../stores/frame";
import { Markdown } from "../../ui/Markdown";
import { NO_CONNECTED_ORG } from "./picker-model";

export function OrgChoice({
  connections,
  value,
  onChoose,
  disabled,
}: {
  connections: ConnectionRow[];
  value: string;
  onChoose: (id: string) => void;
  disabled?: boolean;
}) {
  return (
    <label className="picker-field">
      <span className="picker-label">Org</span>
      <select
        className="select select-sm"
        aria-label="Org"
        value={value}
        disabled={disabled || connections.length === 0}
        onChange={(ev) => onChoose(ev.target.value)}
      >
        {connections.length === 0 && <option value="">{NO_CONNECTED_ORG}</option>}
        {connections.map((c) => (
          <option key={c.id} value={c.id}>
            {c.name}
          </option>
        ))}
      </select>
    </label>
  );
}

export function RunButton({
  label,
  shown,
  running,
  disabled,
  onRun,
}: {
  label: string;
  /** A result is shown: the button reads "Re-run". */
  shown: boolean;
  running: boolean;
  disabled: boolean;
  onRun: () => void;
}) {
  return (
    <button
      type="button"
      className="btn btn-primary audit-run"
      disabled={disabled || running}
      onClick={onRun}
    >
      {running ? (
        <Loader2 size={14} className="spin" aria-hidden="true" />
      ) : (
        <Play size={14} aria-hidden="true" />
      )}
      {shown ? "Re-run" : label}
    </button>
  );
}

export function Busy({ text }: { text: string }) {
  return (
    <p className="audit-busy muted" role="status">
      <Loader2 size={16} className="spin" aria-hidden="true" />
      {text}
    </p>
  );
}

export function EmptyText({ text }: { text: string }) {
  return <p className="audit-empty muted card">{text}</p>;
}

export function SummaryLine({
  clean,
  text,
  children,
}: {
  clean: boolean;
  text: string;
  /** The summary button, at the line's end. */
  children?: ReactNode;
}) {
  return (
    <div className="audit-summary">
      <p className="audit-summary-text">
        {clean && <CheckCircle2 size={16} className="audit-ok" aria-label="No findings" />}
        {text}
      </p>
      {children}
    </div>
  );
}

export function Warning({ text }: { text: string | null }) {
  if (text === null) return null;
  return (
    <p className="audit-warning" role="note">
      <TriangleAlert size={14} aria-hidden="true" />
      {text}
    </p>
  );
}

export function SummariseButton({
  offered,
  summarised,
  summarising,
  onSummarise,
}: {
  /** Something was found and a chat model is ready. */
  offered: boolean;
  summarised: boolean;
  summarising: boolean;
  onSummarise: () => void;
}) {
  if (!offered) return null;
  return (
    <button type="button" className="btn btn-sm" disabled={summarising} onClick={onSummarise}>
      {summarising ? (
        <Loader2 size={14} className="spin" aria-hidden="true" />
      ) : (
        <Sparkles size={14} aria-hidden="true" />
      )}
      {summarised ? "Re-summarise" : "Summarise with AI"}
    </button>
  );
}

export function SummaryBand({ text }: { text: string | null }) {
  if (text === null) return null;
  return (
    <section className="audit-band card" aria-label="AI summary">
      <Markdown text={text} />
    </section>
  );
}
