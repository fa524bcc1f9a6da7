// The Update CRM drop zone: where an edited export arrives, dropped on the window or picked with the open
// dialog. Only a shown drop zone hears drops.
import { FileUp, Loader2, Upload } from "lucide-react";
import { useLayoutEffect, useRef, useState } from "react";
import { openPath } from "../../bridge/dialogs";
import { listenFileDrops } from "../../bridge/sync";
import { chooseDroppedPath } from "./model";

export function DropZone({
  reading,
  canPick,
  onPath,
}: {
  reading: boolean;
  canPick: boolean;
  onPath: (path: string) => void;
}) {
  const [dragOver, setDragOver] = useState(false);
  const onPathRef = useRef(onPath);
  onPathRef.current = onPath;
  // Only a shown drop zone hears the window's drops; the review and the results ignore them. A layout
  // effect ends the subscription in the same commit that takes the drop zone away (a passive effect's
  // clean-up may run later, and a drop in between would replace the file under review).
  useLayoutEffect(
    () =>
      listenFileDrops({
        enter: () => setDragOver(true),
        over: () => setDragOver(true),
        leave: () => setDragOver(false),
        drop: (paths) => {
          setDragOver(false);
          const path = chooseDroppedPath(paths);
          if (path !== null) onPathRef.current(path);
        },
      }),
    [],
  );
  const pick = async () => {
    if (!canPick || reading) return;
    const path = await openPath({
      directory: false,
      filters: [{ name: "Spreadsheet", extensions: ["xlsx", "csv"] }],
    });
    if (path) onPath(path);
  };
  return (
    // The whole zone picks; the button's click reaches it too, and keyboard users get the button.
    // biome-ignore lint/a11y/noStaticElementInteractions lint/a11y/useKeyWithClickEvents: the button inside is the keyboard path
    <div
      className={`card drop-zone${dragOver ? " drag-over" : ""}${canPick && !reading ? " can-pick" : ""}`}
      onClick={() => void pick()}
    >
      <FileUp size={32} className="drop-icon" aria-hidden="true" />
      <h2>{dragOver ? "Drop your file to begin" : "Drop an exported file here, or click to pick"}</h2>
      <p className="muted">
        An xlsx or csv file created by Quorvel. We'll read its metadata, compare every row against Salesforce,
        and show you what would change.
      </p>
      <button type="button" className="btn btn-primary" disabled={reading || !canPick}>
        {reading ? (
          <Loader2 size={14} className="spin" aria-hidden="true" />
        ) : (
          <Upload size={14} aria-hidden="true" />
        )}
        Choose file…
      </button>
      {!canPick ? <p className="muted small">No Salesforce org connected - add one in Settings</p> : null}
    </div>
  );
}
