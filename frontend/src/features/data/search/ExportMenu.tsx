// The Export button's menu: the action columns to add, then Excel, CSV or the related-objects workbook.
import { Download, Loader2 } from "lucide-react";
import { type ReactNode, useCallback, useRef, useState } from "react";
import { ACTION_COLUMNS } from "../model";
import { useOutsideClick } from "./use-outside-click";

// Wide enough for the longest entry; matches .menu's min-width plus its padding.
const MENU_WIDTH = 240;

export function ExportMenu({
  busy,
  objectName,
  ticked,
  setTicked,
  onExport,
  onRelated,
}: {
  busy: boolean;
  objectName: string;
  ticked: Record<string, boolean>;
  setTicked: (t: Record<string, boolean>) => void;
  onExport: (format: "xlsx" | "csv") => void;
  onRelated: () => void;
}) {
  const [open, setOpen] = useState(false);
  // The toolbar wraps when a saved query is open, which can put the button at the left edge; the menu
  // then opens to the right instead of sliding under the sidebar.
  const [alignRight, setAlignRight] = useState(true);
  const box = useRef<HTMLDivElement>(null);
  const close = useCallback(() => setOpen(false), []);
  useOutsideClick(box, open, close);
  const toggle = () => {
    const anchor = box.current;
    if (anchor) {
      const mainLeft = anchor.closest("main")?.getBoundingClientRect().left ?? 0;
      setAlignRight(anchor.getBoundingClientRect().right - MENU_WIDTH >= mainLeft);
    }
    setOpen((o) => !o);
  };
  // Choosing an entry closes the menu first.
  const item = (pick: () => void, content: ReactNode) => (
    <button
      type="button"
      role="menuitem"
      className="menu-item"
      onClick={() => {
        setOpen(false);
        pick();
      }}
    >
      {content}
    </button>
  );
  return (
    <div className="popover-anchor" ref={box}>
      <button type="button" className="btn" disabled={busy} onClick={toggle} aria-expanded={open}>
        {busy ? (
          <Loader2 size={14} className="spin" aria-hidden="true" />
        ) : (
          <Download size={14} aria-hidden="true" />
        )}
        Export
      </button>
      {open ? (
        <div className={alignRight ? "popover menu menu-right" : "popover menu"} role="menu">
          <div className="menu-section">Include action columns</div>
          {ACTION_COLUMNS.map((a) => (
            <label key={a.label} className="menu-check">
              <input
                type="checkbox"
                checked={!!ticked[a.label]}
                onChange={(ev) => setTicked({ ...ticked, [a.label]: ev.target.checked })}
              />
              {a.label}
            </label>
          ))}
          <div className="menu-sep" />
          {item(() => onExport("xlsx"), "Excel (.xlsx)")}
          {item(() => onExport("csv"), "CSV (.csv)")}
          {objectName !== ""
            ? item(
                onRelated,
                <>
                  <span>With related objects…</span>
                  <span className="muted small">Excel workbook or Data Pool</span>
                </>,
              )
            : null}
        </div>
      ) : null}
    </div>
  );
}
