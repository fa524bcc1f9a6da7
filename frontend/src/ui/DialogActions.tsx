// The buttons at the foot of a dialog that asks before it acts: Cancel, then the action's own button.
// While the action runs both wait, and the action's button spins unless told not to.
import { Loader2 } from "lucide-react";
import type { ReactNode } from "react";

export function DialogActions({
  confirmLabel,
  busy,
  ready = true,
  tone = "primary",
  spins = true,
  onCancel,
  onConfirm,
}: {
  confirmLabel: ReactNode;
  busy: boolean;
  /** Whatever else the action waits for (a choice made, an agreement ticked). */
  ready?: boolean;
  tone?: "primary" | "danger";
  spins?: boolean;
  onCancel: () => void;
  onConfirm: () => void;
}) {
  return (
    <div className="dialog-actions">
      <button type="button" className="btn" disabled={busy} onClick={onCancel}>
        Cancel
      </button>
      <button type="button" className={`btn btn-${tone}`} disabled={busy || !ready} onClick={onConfirm}>
        {busy && spins ? <Loader2 size={14} className="spin" aria-hidden="true" /> : null}
        {confirmLabel}
      </button>
    </div>
  );
}
