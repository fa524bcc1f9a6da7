// Names a query before it is saved as a new one, or before the open saved query is updated.
import { Loader2 } from "lucide-react";
import { useState } from "react";
import { DialogShell } from "../../../ui/DialogShell";
import type { SaveDialogMode } from "./search-state";

export function SaveDialog({
  mode,
  initialName,
  busy,
  onCancel,
  onConfirm,
}: {
  mode: SaveDialogMode;
  initialName: string;
  busy: boolean;
  onCancel: () => void;
  onConfirm: (name: string) => void;
}) {
  const [name, setName] = useState(initialName);
  return (
    <DialogShell title={mode === "new" ? "Save query" : "Update query"} onClose={onCancel}>
      <form
        onSubmit={(ev) => {
          ev.preventDefault();
          onConfirm(name);
        }}
      >
        <label className="form-label">
          <span>Query name</span>
          <input
            className="input"
            autoFocus
            value={name}
            placeholder="e.g. Open Opportunities"
            onChange={(ev) => setName(ev.target.value)}
          />
        </label>
        <div className="dialog-actions">
          <button type="button" className="btn" onClick={onCancel}>
            Cancel
          </button>
          <button type="submit" className="btn btn-primary" disabled={name.trim() === "" || busy}>
            {busy ? <Loader2 size={14} className="spin" aria-hidden="true" /> : null}
            Save
          </button>
        </div>
      </form>
    </DialogShell>
  );
}
