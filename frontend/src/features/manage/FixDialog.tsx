// The one shell of the Manage screen's write dialogs: the preview of the records a fix touches, what the
// write confirms, the write of exactly the previewed ids, and its outcome. A write that fails as a whole
// keeps the dialog open; once a write has answered, closing the dialog re-runs the tab's audit.
import { useQuery, useQueryClient, type UseQueryResult } from "@tanstack/react-query";
import { CheckCircle2, Loader2, TriangleAlert } from "lucide-react";
import { type ReactNode, useRef, useState } from "react";
import type { RecordPreview, WriteSummary } from "../../bridge/admin-fixes";
import { errorText } from "../../lib/errors";
import { showErrorNotification } from "../../lib/notify";
import { demoWriteNote } from "../../lib/shared";
import { DialogActions } from "../../ui/DialogActions";
import { DialogShell } from "../../ui/DialogShell";
import {
  type ConfirmRow,
  canApply,
  confirmRows,
  type FixWords,
  outcome,
  type PreviewState,
  previewIds,
  previewLine,
} from "./fix-model";
import "./fix-dialog.css";

/** Every preview's cache key begins with this, so a write can mark them all as out of date. */
export const FIX_PREVIEW_KEY = "fix_preview";

/**
 * A preview, cached under its arguments with the usual freshness. It is not refetched while shown, so
 * the list the user confirms cannot change under them.
 */
export function useFixPreview(key: readonly unknown[], load: () => Promise<RecordPreview>) {
  return useQuery({ queryKey: [FIX_PREVIEW_KEY, ...key], queryFn: load, refetchOnWindowFocus: false });
}

function previewState(q: UseQueryResult<RecordPreview>): PreviewState {
  if (q.data !== undefined) return { status: "ready", preview: q.data };
  return q.isError ? { status: "error" } : { status: "pending" };
}

export function FixDialog({
  words,
  description,
  choice,
  chosen,
  preview,
  connectionId,
  orgName,
  objectName,
  confirm,
  applyLabel,
  onApply,
  onCancel,
  onDone,
}: {
  words: FixWords;
  description: ReactNode;
  /** The dialog's own choice (stage, user, option), told whether a write runs. */
  choice: (writing: boolean) => ReactNode;
  /** A value for the write is chosen. */
  chosen: boolean;
  preview: UseQueryResult<RecordPreview>;
  /** The org written to: the sample org keeps nothing, and the outcome says so. */
  connectionId: string;
  orgName: string;
  objectName: string;
  /** The rows between the object and the count: the field and its new value, or the new owner. */
  confirm: readonly ConfirmRow[];
  applyLabel: (count: number) => string;
  /** Writes the given ids, exactly those the preview listed. */
  onApply: (ids: string[]) => Promise<WriteSummary>;
  onCancel: () => void;
  /** After a write has answered: close and re-run the audit. */
  onDone: () => void;
}) {
  const queryClient = useQueryClient();
  const [writing, setWriting] = useState(false);
  const [summary, setSummary] = useState<WriteSummary | null>(null);
  // Set before the first await, so a second click can never send the write twice.
  const started = useRef(false);
  const shown = preview.data;
  const count = shown?.records.length ?? 0;
  const enabled = canApply(chosen, shown, writing);

  const apply = async () => {
    if (!enabled || shown === undefined || started.current) return;
    const ids = previewIds(shown);
    started.current = true;
    setWriting(true);
    try {
      setSummary(await onApply(ids));
      // The previews no longer describe the org; the next dialog lists the records afresh.
      void queryClient.invalidateQueries({ queryKey: [FIX_PREVIEW_KEY], refetchType: "none" });
    } catch (err) {
      showErrorNotification(`${words.failed}${errorText(err)}`);
      // A write refused as a whole sent nothing: list the records again, so that what is confirmed next
      // is what the org holds now.
      void preview.refetch();
      started.current = false;
    } finally {
      setWriting(false);
      void queryClient.invalidateQueries({ queryKey: ["sync_history"] });
    }
  };

  const close = () => {
    if (writing) return;
    if (summary !== null) onDone();
    else onCancel();
  };

  return (
    <DialogShell title={words.title} description={description} className="fix-dialog" onClose={close}>
      {summary !== null ? (
        <FixOutcome words={words} summary={summary} note={demoWriteNote(connectionId)} onDone={onDone} />
      ) : (
        <>
          {choice(writing)}
          <p className="fix-count" role="status">
            {preview.isPending && <Loader2 size={14} className="spin" aria-hidden="true" />}
            {previewLine(words, previewState(preview))}
          </p>
          {shown !== undefined && shown.records.length > 0 && (
            <ul className="fix-records" aria-label="Records">
              {shown.records.map((r, i) => (
                <li key={`${i}:${r.id}`}>{r.name}</li>
              ))}
            </ul>
          )}
          <dl className="fix-confirm" aria-label="This write">
            {confirmRows(orgName, objectName, confirm, shown).map(([label, value]) => (
              <div key={label}>
                <dt>{label}</dt>
                <dd>{value}</dd>
              </div>
            ))}
          </dl>
          <DialogActions
            confirmLabel={applyLabel(count)}
            busy={writing}
            ready={enabled}
            onCancel={onCancel}
            onConfirm={() => void apply()}
          />
        </>
      )}
    </DialogShell>
  );
}

function FixOutcome({
  words,
  summary,
  note,
  onDone,
}: {
  words: FixWords;
  summary: WriteSummary;
  note: string | null;
  onDone: () => void;
}) {
  const o = outcome(words, summary);
  return (
    <>
      <p className="fix-outcome" role="status">
        {o.clean ? (
          <CheckCircle2 size={18} className="audit-ok" aria-label="Written" />
        ) : (
          <TriangleAlert size={18} className="amber" aria-label="Some records failed" />
        )}
        <span>
          {o.done}
          {o.failed !== null && <span className="amber">{o.failed}</span>}.
        </span>
      </p>
      {note !== null && <p className="small amber">{note}</p>}
      {summary.errors.length > 0 && (
        <ul className="fix-errors" aria-label="Errors">
          {summary.errors.map((e, i) => (
            <li key={`${i}:${e}`}>{e}</li>
          ))}
        </ul>
      )}
      <div className="dialog-actions">
        <button type="button" className="btn btn-primary" onClick={onDone}>
          Done
        </button>
      </div>
    </>
  );
}

/** A labelled choice of a write dialog. */
export function FixChoice({
  label,
  value,
  disabled,
  onChange,
  children,
}: {
  label: string;
  value: string;
  disabled: boolean;
  onChange: (value: string) => void;
  children: ReactNode;
}) {
  return (
    <label className="fix-choice">
      <span className="picker-label">{label}</span>
      <select
        className="input"
        aria-label={label}
        value={value}
        disabled={disabled}
        onChange={(ev) => onChange(ev.target.value)}
      >
        {children}
      </select>
    </label>
  );
}
