// The Search CRM toolbar: object, new or saved query, then export, save, run and the org.
import { Database, FileSpreadsheet, Loader2, Play, Save } from "lucide-react";
import type { Dispatch } from "react";
import type { SavedQuery } from "../../../bridge/data";
import { SPREADSHEET_LAYER_AVAILABLE } from "../../../frame/platform";
import { ConnectionPicker } from "../../../ui/ConnectionPicker";
import { HOST_HIDDEN_TEXT, HOST_MISSING_TEXT, OPEN_IN_HOST, SEARCH_OPEN_TOOLTIP } from "../../live/model";
import type { Connection } from "../hooks";
import { ExportMenu } from "./ExportMenu";
import { ObjectPicker } from "./ObjectPicker";
import { queryObject, type SearchAction, type SearchState } from "./search-state";

const SAVE_POOL_TOOLTIP = "Save these results as a data pool to ask Vantora about";

export function Toolbar({
  state,
  dispatch,
  saved,
  offered,
  canRun,
  onChooseObject,
  onChooseConnection,
  onOpenSaved,
  onRun,
  onExport,
  livePulling = false,
  onOpenLive,
  liveHost,
  onSavePool,
}: {
  state: SearchState;
  dispatch: Dispatch<SearchAction>;
  saved: SavedQuery[];
  offered: Connection[];
  canRun: boolean;
  onChooseObject: (name: string) => void;
  onChooseConnection: (id: string) => void;
  /** Opens the saved query with this id, or a new query for "". */
  onOpenSaved: (id: string) => void;
  onRun: () => void;
  onExport: (format: "xlsx" | "csv") => void;
  /** The results as a live workbook, while a pull runs. */
  livePulling?: boolean;
  onOpenLive?: () => void;
  /** What the live status says of Calc here: missing disables Open, no window explains itself. */
  liveHost?: { installed: boolean; visible: boolean };
  /** Opens the related-objects dialog to save the results as a data pool. */
  onSavePool?: () => void;
}) {
  const { active, builder } = state;
  const hasRecords = !!state.result && state.result.records.length > 0;
  return (
    <div className="toolbar card">
      <div className="toolbar-left">
        <ObjectPicker
          connectionId={state.connectionId}
          value={builder.objectName}
          onChoose={onChooseObject}
        />
        <div className="segmented" role="group" aria-label="Query source">
          <button
            type="button"
            className={active ? "" : "on"}
            aria-pressed={!active}
            onClick={() => {
              dispatch({ type: "source-chosen", source: "new" });
              if (active) onOpenSaved("");
            }}
          >
            New
          </button>
          <button
            type="button"
            className={active ? "on" : ""}
            aria-pressed={!!active}
            disabled={saved.length === 0}
            title={saved.length === 0 ? "No saved queries yet" : "Open a saved query"}
            onClick={() => dispatch({ type: "source-chosen", source: "saved" })}
          >
            Saved
          </button>
        </div>
        {state.source === "saved" && saved.length > 0 ? (
          <select
            className="select select-sm"
            aria-label="Saved query"
            value={active?.id ?? ""}
            onChange={(ev) => onOpenSaved(ev.target.value)}
          >
            <option value="">Select a saved query…</option>
            {saved.map((s) => (
              <option key={s.id} value={s.id}>
                {s.name}
              </option>
            ))}
          </select>
        ) : null}
      </div>
      <div className="toolbar-right">
        {hasRecords && onSavePool ? (
          <button type="button" className="btn" title={SAVE_POOL_TOOLTIP} onClick={onSavePool}>
            <Database size={14} aria-hidden="true" />
            Save as Data Pool
          </button>
        ) : null}
        {SPREADSHEET_LAYER_AVAILABLE && hasRecords && onOpenLive ? (
          <button
            type="button"
            className="btn"
            title={
              liveHost?.installed === false
                ? HOST_MISSING_TEXT
                : liveHost?.visible === false
                  ? HOST_HIDDEN_TEXT
                  : SEARCH_OPEN_TOOLTIP
            }
            disabled={livePulling || liveHost?.installed === false}
            onClick={onOpenLive}
          >
            {livePulling ? (
              <Loader2 size={14} className="spin" aria-hidden="true" />
            ) : (
              <FileSpreadsheet size={14} aria-hidden="true" />
            )}
            {OPEN_IN_HOST}
          </button>
        ) : null}
        {hasRecords ? (
          <ExportMenu
            busy={state.exporting}
            objectName={queryObject(state)}
            ticked={state.ticked}
            setTicked={(ticked) => dispatch({ type: "ticked", ticked })}
            onExport={onExport}
            onRelated={() => dispatch({ type: "related-open", output: "excel" })}
          />
        ) : null}
        {state.soql !== "" ? (
          <>
            {active ? (
              <button
                type="button"
                className="btn"
                onClick={() => dispatch({ type: "save-dialog", dialog: "update" })}
              >
                <Save size={14} aria-hidden="true" />
                Save
              </button>
            ) : null}
            <button
              type="button"
              className="btn"
              onClick={() => dispatch({ type: "save-dialog", dialog: "new" })}
            >
              {active ? null : <Save size={14} aria-hidden="true" />}
              {active ? "Save as new" : "Save"}
            </button>
            <button type="button" className="btn btn-primary" disabled={!canRun} onClick={onRun}>
              {state.running ? (
                <Loader2 size={14} className="spin" aria-hidden="true" />
              ) : (
                <Play size={14} aria-hidden="true" />
              )}
              Run
            </button>
          </>
        ) : null}
        <ConnectionPicker connections={offered} value={state.connectionId} onChoose={onChooseConnection} />
      </div>
    </div>
  );
}
