// The confirmation before a push: where it writes, how many records each way, the warned rows, and the Apply
// button with the number of changes; a live-sheet review without a base, and a file compared with another org
// than its own, each need their own agreement.
import { useState } from "react";
import type { DiffResult } from "../../bridge/sync";
import { DialogActions } from "../../ui/DialogActions";
import { DialogShell } from "../../ui/DialogShell";
import { TWO_WAY_CONFIRM, twoWayNotice } from "../live/model";
import {
  applyButtonText,
  comparedWithOtherOrg,
  dialogLines,
  otherOrgConfirmText,
  otherOrgDialogText,
  warnedDialogText,
  type WritePlan,
} from "./model";

export function PushConfirmDialog({
  diff,
  plan,
  overwrite,
  connectionName,
  applying,
  onCancel,
  onApply,
}: {
  diff: DiffResult;
  plan: WritePlan;
  overwrite: boolean;
  connectionName: string;
  applying: boolean;
  onCancel: () => void;
  onApply: () => void;
}) {
  const twoWay = twoWayNotice(diff.two_way_reason);
  const [agreed, setAgreed] = useState(false);
  const otherOrg = comparedWithOtherOrg(diff);
  const [otherOrgChosen, setOtherOrgChosen] = useState(false);
  return (
    <DialogShell title="Apply changes to Salesforce?" onClose={() => !applying && onCancel()}>
      <p className="dialog-text">
        You're about to write to <strong>{diff.object_name}</strong> in <strong>{connectionName}</strong>.
      </p>
      <ul className="confirm-lines">
        {dialogLines(diff, plan, overwrite).map((line) => (
          <li key={line}>{line}</li>
        ))}
      </ul>
      {plan.warnedToWrite > 0 ? (
        <p className="small text-warning">{warnedDialogText(plan.warnedToWrite)}</p>
      ) : null}
      {twoWay !== null ? (
        <>
          <p className="small text-warning">{twoWay}</p>
          <label className="small">
            <input type="checkbox" checked={agreed} onChange={(ev) => setAgreed(ev.target.checked)} />{" "}
            {TWO_WAY_CONFIRM}
          </label>
        </>
      ) : null}
      {otherOrg ? (
        <>
          <p className="small text-danger">{otherOrgDialogText(connectionName)}</p>
          <label className="small">
            <input
              type="checkbox"
              checked={otherOrgChosen}
              onChange={(ev) => setOtherOrgChosen(ev.target.checked)}
            />{" "}
            {otherOrgConfirmText(connectionName)}
          </label>
        </>
      ) : null}
      <p className="muted small">
        Records are sent in batches and each one is saved on its own: if Salesforce rejects some, the others
        are still saved.
      </p>
      <DialogActions
        confirmLabel={applyButtonText(plan.rowsToWrite.length)}
        busy={applying}
        ready={(twoWay === null || agreed) && (!otherOrg || otherOrgChosen)}
        onCancel={onCancel}
        onConfirm={onApply}
      />
    </DialogShell>
  );
}
