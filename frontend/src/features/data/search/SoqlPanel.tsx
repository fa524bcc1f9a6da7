// The Advanced · SOQL panel: the text the builder writes, or that the user types (which starts SOQL mode).
import { ChevronDown, ChevronRight, Code2 } from "lucide-react";

export function SoqlPanel({
  show,
  soqlMode,
  soql,
  objectName,
  onToggle,
  onEditInBuilder,
  onType,
}: {
  show: boolean;
  soqlMode: boolean;
  soql: string;
  objectName: string;
  onToggle: () => void;
  onEditInBuilder: () => void;
  onType: (text: string) => void;
}) {
  return (
    <div className="card soql-panel">
      <button type="button" className="soql-toggle" onClick={onToggle} aria-expanded={show}>
        {show ? <ChevronDown size={14} aria-hidden="true" /> : <ChevronRight size={14} aria-hidden="true" />}
        <Code2 size={14} aria-hidden="true" />
        <span>Advanced · SOQL</span>
        {!show && soqlMode ? <span className="muted">(SOQL mode)</span> : null}
      </button>
      {show ? (
        <div className="soql-body">
          {soqlMode ? (
            <div className="soql-mode">
              <span className="badge">SOQL mode</span>
              <button type="button" className="link-btn" onClick={onEditInBuilder}>
                Edit in builder
              </button>
            </div>
          ) : null}
          <textarea
            className="soql-editor mono"
            aria-label="SOQL"
            spellCheck={false}
            value={soql}
            placeholder={
              objectName !== ""
                ? "SOQL will appear here…"
                : "Select an object above to build a query, or type SOQL directly"
            }
            onChange={(ev) => onType(ev.target.value)}
          />
        </div>
      ) : null}
    </div>
  );
}
