// A yes-or-no question before something that cannot be taken back: a sentence saying what goes, Cancel and
// a danger button. While the action runs both buttons wait and the dialog will not close.
import type { ReactNode } from "react";
import { DialogActions } from "./DialogActions";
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
      <DialogActions
        confirmLabel={confirmLabel}
        busy={busy}
        tone="danger"
        spins={false}
        onCancel={onCancel}
        onConfirm={onConfirm}
      />
    </DialogShell>
  );
}
