// Names a query before it is saved as a new one, or before the open saved query is updated.
import * as Dialog from "@radix-ui/react-dialog";
import { Loader2 } from "lucide-react";
import { useState } from "react";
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
    <Dialog.Root open onOpenChange={(o) => !o && onCancel()}>
      <Dialog.Portal>
        <Dialog.Overlay className="dialog-backdrop" />
        <Dialog.Content className="dialog" aria-describedby={undefined}>
          <form
            onSubmit={(ev) => {
              ev.preventDefault();
              onConfirm(name);
            }}
          >
            <Dialog.Title className="dialog-title">{mode === "new" ? "Save query" : "Update query"}</Dialog.Title>
            <label className="form-label">
              <span>Query name</span>
              <input className="input" autoFocus value={name} placeholder="e.g. Open Opportunities" onChange={(ev) => setName(ev.target.value)} />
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
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
