// "Changes in this sheet": the three-way review of the active live sheet, Salesforce's values brought in,
// and the user's edits applied to Salesforce with the rebase after the push.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { RefreshCw } from "lucide-react";
import { useState } from "react";
import { excelLiveTakeSalesforce, type LiveLinkEntry } from "../../bridge/live";
import { excelLiveDiff, type DiffRow, type FieldChange } from "../../bridge/sync";
import { errorText } from "../../lib/errors";
import { liveSheetPath } from "../../lib/shared";
import { notify } from "../../lib/notify";
import { DialogActions } from "../../ui/DialogActions";
import { DialogShell } from "../../ui/DialogShell";
import { LongText } from "../../ui/LongText";
import { applyAction } from "../data/actions";
import { LIVE_REVIEW_KEY } from "./hooks";
import {
  NO_CHANGES_TEXT,
  SWATCHES,
  SWATCH_TOOLTIP,
  applyButtonLabel,
  applyDialogParts,
  applyOutcome,
  checkedText,
  chosenRows,
  overwriteSentence,
  readyText,
  recordsToSend,
  reviewGroups,
  rowTitle,
  TWO_WAY_CONFIRM,
  takeText,
  twoWayNotice,
  unmatchedText,
  valueText,
} from "./model";

const PARTIAL_WARNING_MS = 20_000;

function Swatch({ colour }: { colour: string }) {
  return <span className="live-swatch" style={{ background: colour }} title={SWATCH_TOOLTIP} />;
}

function ChangeLine({ change, row }: { change: FieldChange; row: DiffRow }) {
  const conflict = row.conflicts?.find((c) => c.field === change.field);
  return (
    <div className="live-change">
      {change.field}:{" "}
      <span className={conflict ? "text-danger" : ""}>
        <LongText text={valueText(change.old_value)} />
      </span>
      {conflict ? <span className="muted"> (was {valueText(conflict.base_value)} when opened)</span> : null} →{" "}
      <LongText text={valueText(change.new_value)} />
    </div>
  );
}

function RowList({ rows, incoming = false }: { rows: DiffRow[]; incoming?: boolean }) {
  return (
    <ul className="live-rows">
      {rows.map((row) => (
        <li key={row.row_number}>
          <div>
            <strong>{rowTitle(row)}</strong> <span className="muted">· row {row.row_number}</span>
          </div>
          {incoming
            ? (row.incoming ?? []).map((c) => (
                <div className="live-change" key={c.field}>
                  {c.field}: <LongText text={valueText(c.old_value)} /> →{" "}
                  <LongText text={valueText(c.new_value)} />
                </div>
              ))
            : row.changes.map((c) => <ChangeLine key={c.field} change={c} row={row} />)}
          {incoming
            ? null
            : row.warnings.map((w) => (
                <div className="live-change small text-warning" key={w}>
                  {w}
                </div>
              ))}
        </li>
      ))}
    </ul>
  );
}

export function ChangesPanel({ link }: { link: LiveLinkEntry }) {
  const queryClient = useQueryClient();
  const key = [...LIVE_REVIEW_KEY, link.workbook, link.sheet, link.connection_id, link.object_name];
  const review = useQuery({
    queryKey: key,
    queryFn: () => excelLiveDiff(link.workbook, link.sheet, link.connection_id, link.object_name),
    staleTime: 0,
    retry: false,
    refetchOnMount: "always",
    refetchOnWindowFocus: "always",
  });
  const [overwrite, setOverwrite] = useState(false);
  const [taking, setTaking] = useState(false);
  const [dialog, setDialog] = useState(false);
  const [applying, setApplying] = useState(false);
  const [twoWayAgreed, setTwoWayAgreed] = useState(false);
  const refetch = () => void queryClient.invalidateQueries({ queryKey: key });

  const diff = review.data;
  const groups = diff ? reviewGroups(diff) : null;
  const toSend = groups ? recordsToSend(groups, overwrite) : 0;
  const conflicts = groups?.conflicts.length ?? 0;
  const twoWay = twoWayNotice(diff?.two_way_reason);

  const take = async (includeConflicts: boolean) => {
    setTaking(true);
    try {
      const result = await excelLiveTakeSalesforce(
        link.workbook,
        link.sheet,
        link.connection_id,
        link.object_name,
        includeConflicts,
      );
      notify.success(takeText(result));
      refetch();
    } catch (err) {
      notify.error(errorText(err));
    } finally {
      setTaking(false);
    }
  };

  const apply = async () => {
    if (!diff || (twoWay !== null && !twoWayAgreed)) return;
    setApplying(true);
    const result = await applyAction(
      twoWay !== null ? { ...diff, two_way_confirmed: true } : diff,
      liveSheetPath(link.workbook, link.sheet),
      chosenRows(diff, overwrite),
      queryClient,
    );
    setApplying(false);
    if (!result) return;
    setDialog(false);
    setOverwrite(false);
    setTwoWayAgreed(false);
    const outcome = applyOutcome(result);
    if (outcome.ok) notify.success(outcome.text);
    else notify.warning(outcome.text, PARTIAL_WARNING_MS);
    refetch();
  };

  const dialogParts = applyDialogParts(
    toSend,
    diff?.object_name ?? link.object_name,
    groups?.inserts.length ?? 0,
  );

  return (
    <section className="card live-panel" aria-labelledby="live-changes-title">
      <div className="live-panel-head">
        <div>
          <h2 id="live-changes-title">Changes in this sheet</h2>
          <p className="muted small">
            {review.isFetching
              ? diff
                ? "Reading the sheet and checking Salesforce…"
                : "Reading the sheet…"
              : diff
                ? checkedText(new Date(review.dataUpdatedAt))
                : null}
          </p>
        </div>
        <button
          type="button"
          className="btn btn-icon"
          aria-label="Check for changes"
          title="Check for changes"
          disabled={review.isFetching}
          onClick={refetch}
        >
          <RefreshCw size={14} className={review.isFetching ? "spin" : ""} aria-hidden="true" />
        </button>
      </div>
      {review.isError ? <p className="text-danger small">{errorText(review.error)}</p> : null}
      {diff && groups ? (
        <>
          {twoWay !== null ? (
            <p className="small text-warning live-two-way" role="alert">
              {twoWay}
            </p>
          ) : null}
          {toSend === 0 && conflicts === 0 ? <p className="muted">{NO_CHANGES_TEXT}</p> : null}
          {groups.edits.length > 0 ? (
            <div className="live-group">
              <h3>
                <Swatch colour={SWATCHES.edit} />
                Your edits ({groups.edits.length})
              </h3>
              <RowList rows={groups.edits} />
            </div>
          ) : null}
          {conflicts > 0 ? (
            <div className="live-group">
              <h3>
                <Swatch colour={SWATCHES.conflict} />
                Conflicts ({conflicts})
              </h3>
              <p className="muted small">
                Also changed in Salesforce, differently, since this sheet was opened. Held back unless you
                choose to overwrite.
              </p>
              <RowList rows={groups.conflicts} />
              <div className="live-actions">
                <label className="small">
                  <input
                    type="checkbox"
                    checked={overwrite}
                    onChange={(ev) => setOverwrite(ev.target.checked)}
                  />{" "}
                  Overwrite them with my values
                </label>
                <button
                  type="button"
                  className="btn"
                  disabled={taking}
                  title="Replace your values in these cells with Salesforce's, in the sheet only"
                  onClick={() => void take(true)}
                >
                  Keep Salesforce's values instead
                </button>
              </div>
            </div>
          ) : null}
          {groups.inserts.length > 0 ? (
            <div className="live-group">
              <h3>
                <Swatch colour={SWATCHES.new} />
                New rows ({groups.inserts.length})
              </h3>
              <ul className="live-rows">
                {groups.inserts.map((r) => (
                  <li key={r.row_number}>
                    Row {r.row_number} {r.label ?? "New record"} will be created
                  </li>
                ))}
              </ul>
            </div>
          ) : null}
          {groups.incoming.length > 0 ? (
            <div className="live-group">
              <h3>
                <Swatch colour={SWATCHES.incoming} />
                Changed in Salesforce ({groups.incoming.length})
              </h3>
              <p className="muted small">
                Others changed these since this sheet was opened, in cells you have not touched. Your sheet's
                older values will never overwrite them; bring them in to bring the sheet up to date.
              </p>
              <RowList rows={groups.incoming} incoming />
              <button
                type="button"
                className="btn"
                disabled={taking}
                title="Write Salesforce's current values into these cells. Your own edits are not touched."
                onClick={() => void take(false)}
              >
                Bring into the sheet
              </button>
            </div>
          ) : null}
          {diff.error_count > 0 ? (
            <p className="small text-warning">{unmatchedText(diff.error_count)}</p>
          ) : null}
          {toSend > 0 || conflicts > 0 ? (
            <div className="live-send">
              <span>{readyText(toSend, conflicts, overwrite)}</span>
              <button
                type="button"
                className="btn btn-primary"
                disabled={toSend === 0 || applying}
                onClick={() => setDialog(true)}
              >
                Apply to Salesforce
              </button>
            </div>
          ) : null}
        </>
      ) : null}
      {dialog && diff ? (
        <DialogShell
          title="Apply changes to Salesforce?"
          onClose={() => {
            if (applying) return;
            setDialog(false);
            setTwoWayAgreed(false);
          }}
        >
          <p className="dialog-text">
            {dialogParts.before}
            <strong>{link.connection_name}</strong>
            {dialogParts.after}
          </p>
          {overwrite && conflicts > 0 ? <p className="dialog-text">{overwriteSentence(conflicts)}</p> : null}
          {twoWay !== null ? (
            <>
              <p className="dialog-text text-warning">{twoWay}</p>
              <label className="small">
                <input
                  type="checkbox"
                  checked={twoWayAgreed}
                  onChange={(ev) => setTwoWayAgreed(ev.target.checked)}
                />{" "}
                {TWO_WAY_CONFIRM}
              </label>
            </>
          ) : null}
          <p className="muted small">
            Only the cells you changed are sent. Records Salesforce rejects are listed afterwards; the rest
            still save.
          </p>
          <DialogActions
            confirmLabel={applyButtonLabel(toSend)}
            busy={applying}
            ready={twoWay === null || twoWayAgreed}
            onCancel={() => {
              setDialog(false);
              setTwoWayAgreed(false);
            }}
            onConfirm={() => void apply()}
          />
        </DialogShell>
      ) : null}
    </section>
  );
}
