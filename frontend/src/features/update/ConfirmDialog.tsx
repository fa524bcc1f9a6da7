// The confirmation before a push: where it writes, how many records each way, the warned rows, and the Apply
// button with the number of changes; a live-sheet review without a base also needs its own agreement.
import * as Dialog from "@radix-ui/react-dialog";
import { Loader2 } from "lucide-react";
import { useState } from "react";
import type { DiffResult } from "../../bridge/sync";
import { TWO_WAY_CONFIRM, twoWayNotice } from "../live/model";
import { applyButtonText, dialogLines, warnedDialogText, type WritePlan } from "./model";

export function ConfirmDialog({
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
  return (
    <Dialog.Root open onOpenChange={(o) => !o && !applying && onCancel()}>
      <Dialog.Portal>
        <Dialog.Overlay className="dialog-backdrop" />
        <Dialog.Content className="dialog" aria-describedby={undefined}>
          <Dialog.Title className="dialog-title">Apply changes to Salesforce?</Dialog.Title>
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
          <p className="muted small">
            Records are sent in batches and each one is saved on its own: if Salesforce rejects some, the
            others are still saved.
          </p>
          <div className="dialog-actions">
            <button type="button" className="btn" disabled={applying} onClick={onCancel}>
              Cancel
            </button>
            <button
              type="button"
              className="btn btn-primary"
              disabled={applying || (twoWay !== null && !agreed)}
              onClick={onApply}
            >
              {applying ? <Loader2 size={14} className="spin" aria-hidden="true" /> : null}
              {applyButtonText(plan.rowsToWrite.length)}
            </button>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
