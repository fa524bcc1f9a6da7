// A yes-or-no question before something that cannot be taken back: a sentence saying what goes, Cancel and
// a danger button. While the action runs both buttons wait and the dialog will not close.
import type { ReactNode } from "react";
import { DialogShell } from "./DialogShell";

export function ConfirmDialog({
  title,
  description,
  confirmLabel,
  busy = false,
  onCancel,
  onConfirm,
}: {
  title: ReactNode;
  description: ReactNode;
  confirmLabel: ReactNode;
  busy?: boolean;
  onCancel: () => void;
  onConfirm: () => void;
}) {
  return (
    <DialogShell title={title} description={description} onClose={() => !busy && onCancel()}>
      <div className="dialog-actions">
        <button type="button" className="btn" disabled={busy} onClick={onCancel}>
          Cancel
        </button>
        <button type="button" className="btn btn-danger" disabled={busy} onClick={onConfirm}>
          {confirmLabel}
        </button>
      </div>
    </DialogShell>
  );
}
