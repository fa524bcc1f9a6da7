// The Update CRM page: bring back an edited export (or a live sheet), compare it with the org, review every
// row that would change and push the chosen ones. Everything lives in memory: leaving the page starts over.
import * as Dialog from "@radix-ui/react-dialog";
import { useQueryClient } from "@tanstack/react-query";
import { AlertTriangle, CheckCircle2, ChevronDown, ChevronRight, FileUp, Loader2, Upload, X, XCircle } from "lucide-react";
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { useSearch } from "wouter";
import { openPath } from "../../bridge/dialogs";
import { listenFileDrops, type DiffResult, type DiffRow, type ImportedFile, type SyncResult } from "../../bridge/sync";
import { connectionStore } from "../../stores/frame";
import { dateFormatStore } from "../../stores/prefs";
import { ReconnectBanner } from "../connections/Banners";
import { useConnections } from "../connections/hooks";
import { applyAction, compareAction, readFileAction, readLiveSheetAction } from "../data/actions";
import { useSobjects, useUsableConnections, type Connection } from "../data/hooks";
import { plural } from "../data/model";
import { formatCount } from "../data/results-model";
import "../data/data.css";
import {
  STATUS_BADGE,
  applyButtonText,
  canApply,
  canOpen,
  chooseDroppedPath,
  conflictText,
  dialogLines,
  effectiveObject,
  failedLine,
  fileTitle,
  filterAfterCompare,
  incomingText,
  objectGroups,
  objectOptionText,
  resultHeading,
  resultLine,
  rowFacts,
  selectedRowNumbers,
  shownRows,
  skippedText,
  summary,
  valueText,
  warnedDialogText,
  warningText,
  writePlan,
  type RowFilter,
  type WritePlan,
} from "./model";
import "./update.css";

const STATUS_TONE: Record<DiffRow["status"], string> = {
  new: "success",
  modified: "warning",
  unchanged: "muted",
  error: "danger",
};

function DropZone({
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
    const path = await openPath({ directory: false, filters: [{ name: "Spreadsheet", extensions: ["xlsx", "csv"] }] });
    if (path) onPath(path);
  };
  return (
    // The whole zone picks; the button's click reaches it too, and keyboard users get the button.
    <div className={`card drop-zone${dragOver ? " drag-over" : ""}${canPick && !reading ? " can-pick" : ""}`} onClick={() => void pick()}>
      <FileUp size={32} className="drop-icon" aria-hidden="true" />
      <h2>{dragOver ? "Drop your file to begin" : "Drop an exported file here, or click to pick"}</h2>
      <p className="muted">
        An xlsx or csv file created by Quorvel. We'll read its metadata, compare every row against Salesforce, and show you
        what would change.
      </p>
      <button type="button" className="btn btn-primary" disabled={reading || !canPick}>
        {reading ? <Loader2 size={14} className="spin" aria-hidden="true" /> : <Upload size={14} aria-hidden="true" />}
        Choose file…
      </button>
      {!canPick ? <p className="muted small">No Salesforce org connected - add one in Settings</p> : null}
    </div>
  );
}

function FileBar({ file, onClear }: { file: ImportedFile; onClear: () => void }) {
  const columns = file.columns.length;
  return (
    <div className="card file-bar">
      <div>
        <div className="file-title">
          <strong>{fileTitle(file)}</strong>
          <span className="muted">
            {" "}
            · {formatCount(file.row_count)} {plural(file.row_count, "row")} · {formatCount(columns)} {plural(columns, "column")} ·{" "}
            {file.format}
          </span>
        </div>
        {file.metadata ? (
          <div className="muted small">
            Originally exported from <strong>{file.metadata.connection_name}</strong> · object{" "}
            <strong>{file.metadata.object_name}</strong>
          </div>
        ) : (
          <div className="small text-warning">No metadata found - you'll need to tell us the object type manually</div>
        )}
      </div>
      <button type="button" className="btn btn-sm" onClick={onClear}>
        <X size={14} aria-hidden="true" />
        Clear
      </button>
    </div>
  );
}

function ObjectSelect({
  connectionId,
  value,
  onChange,
}: {
  connectionId: string;
  value: string;
  onChange: (name: string) => void;
}) {
  const sobjects = useSobjects(connectionId);
  const loading = connectionId !== "" && sobjects.isLoading;
  const groups = useMemo(() => objectGroups(sobjects.data ?? []), [sobjects.data]);
  const listed = groups.salesCloud.some((o) => o.name === value) || groups.others.some((o) => o.name === value);
  return (
    <select
      className="select select-sm"
      aria-label="Object"
      value={value}
      disabled={connectionId === "" || loading}
      onChange={(ev) => onChange(ev.target.value)}
    >
      <option value="">{loading ? "Loading objects…" : "Select an object…"}</option>
      {value !== "" && !listed ? <option value={value}>{value}</option> : null}
      {groups.salesCloud.length > 0 ? (
        <optgroup label="Sales Cloud">
          {groups.salesCloud.map((o) => (
            <option key={o.name} value={o.name}>
              {objectOptionText(o)}
            </option>
          ))}
        </optgroup>
      ) : null}
      {groups.others.length > 0 ? (
        <optgroup label="All other objects">
          {groups.others.map((o) => (
            <option key={o.name} value={o.name}>
              {objectOptionText(o)}
            </option>
          ))}
        </optgroup>
      ) : null}
    </select>
  );
}

function RowDetails({ row }: { row: DiffRow }) {
  const conflicts = new Map((row.conflicts ?? []).map((c) => [c.field, c]));
  return (
    <div className="diff-details">
      {row.status === "modified" && row.changes.length > 0 ? (
        <table className="diff-table">
          <thead>
            <tr>
              <th>Field</th>
              <th>Current (Salesforce)</th>
              <th>New (File)</th>
            </tr>
          </thead>
          <tbody>
            {row.changes.map((c) => {
              const conflict = conflicts.get(c.field);
              return (
                <tr key={c.field}>
                  <td className="mono">
                    {c.field}
                    {conflict ? (
                      <div className="conflict-note small">Conflict: was {valueText(conflict.base_value)} when pulled</div>
                    ) : null}
                  </td>
                  <td className={conflict ? "text-destructive" : "muted"}>{valueText(c.old_value)}</td>
                  <td>{valueText(c.new_value)}</td>
                </tr>
              );
            })}
          </tbody>
        </table>
      ) : null}
      {row.status === "new" ? (
        <table className="diff-table">
          <thead>
            <tr>
              <th>Field</th>
              <th>Value</th>
            </tr>
          </thead>
          <tbody>
            {Object.entries(row.new_values).map(([field, value]) => (
              <tr key={field}>
                <td className="mono">{field}</td>
                <td>{valueText(value)}</td>
              </tr>
            ))}
          </tbody>
        </table>
      ) : null}
      {(row.incoming?.length ?? 0) > 0 ? (
        <div className="incoming">
          <div className="incoming-head small">Changed in Salesforce since the sheet was opened (left alone)</div>
          {row.incoming!.map((c) => (
            <div key={c.field} className="incoming-line small">
              <span className="mono">{c.field}</span> {valueText(c.old_value)} → {valueText(c.new_value)}
            </div>
          ))}
        </div>
      ) : null}
    </div>
  );
}

function RowItem({ row, open, onToggle }: { row: DiffRow; open: boolean; onToggle: () => void }) {
  const openable = canOpen(row);
  const w = row.warnings.length;
  const head = (
    <>
      <span className="chevron">
        {openable ? open ? <ChevronDown size={14} aria-hidden="true" /> : <ChevronRight size={14} aria-hidden="true" /> : null}
      </span>
      <span className={`badge badge-${STATUS_TONE[row.status]}`}>{STATUS_BADGE[row.status]}</span>
      <span className="row-no">Row {row.row_number}</span>
      <span className={row.id ? "mono" : "muted"}>{row.id ?? "(no Id - will be inserted)"}</span>
      {rowFacts(row).map((fact, k) => (
        <span key={k} className={`fact tone-${fact.tone}`}>
          {fact.text}
        </span>
      ))}
    </>
  );
  return (
    <li className="diff-row">
      {openable ? (
        <button type="button" className="diff-row-head" aria-expanded={open} onClick={onToggle}>
          {head}
        </button>
      ) : (
        <div className="diff-row-head">{head}</div>
      )}
      {w > 0 ? (
        <ul className="row-warnings small text-warning">
          {row.warnings.map((text, k) => (
            <li key={k}>{text}</li>
          ))}
        </ul>
      ) : null}
      {open && openable ? <RowDetails row={row} /> : null}
    </li>
  );
}

function ConfirmDialog({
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
          {plan.warnedToWrite > 0 ? <p className="small text-warning">{warnedDialogText(plan.warnedToWrite)}</p> : null}
          <p className="muted small">
            Changes are sent in batches via the Salesforce Composite API with <code>allOrNone=false</code> - partial success is
            possible.
          </p>
          <div className="dialog-actions">
            <button type="button" className="btn" disabled={applying} onClick={onCancel}>
              Cancel
            </button>
            <button type="button" className="btn btn-primary" disabled={applying} onClick={onApply}>
              {applying ? <Loader2 size={14} className="spin" aria-hidden="true" /> : null}
              {applyButtonText(plan.rowsToWrite.length)}
            </button>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

function Results({ result, onStartOver }: { result: SyncResult; onStartOver: () => void }) {
  const failed = result.results.filter((r) => !r.success);
  const heading = resultHeading(result);
  const Icon = result.failure_count === 0 ? CheckCircle2 : result.success_count === 0 ? XCircle : AlertTriangle;
  const tone = result.failure_count === 0 ? "text-success" : result.success_count === 0 ? "text-destructive" : "text-warning";
  return (
    <div className="card sync-results">
      <div className="results-head">
        <Icon size={28} className={tone} aria-hidden="true" />
        <div>
          <h2>{heading}</h2>
          {result.history_error ? (
            <p className="small text-warning history-error" role="alert">
              {result.history_error}
            </p>
          ) : null}
          <p className="muted">{resultLine(result)}</p>
        </div>
        <button type="button" className="btn" onClick={onStartOver}>
          Start over
        </button>
      </div>
      {failed.length > 0 ? (
        <section className="failed-records">
          <h3>Failed records</h3>
          <ul>
            {failed.map((r, k) => (
              <li key={k} className="small">
                {failedLine(r)}
              </li>
            ))}
          </ul>
        </section>
      ) : (
        <p className="text-success small">Every record was written successfully</p>
      )}
    </div>
  );
}

export function UpdateCrm() {
  const search = useSearch();
  const params = new URLSearchParams(search);
  const wb = params.get("wb");
  const live = params.get("live");
  const connParam = params.get("conn");
  const objectParam = params.get("object");
  const queryClient = useQueryClient();
  const usable = useUsableConnections();
  const everyConnection = connectionStore((st) => st.connections);
  const dateLocale = dateFormatStore((st) => st.choice);

  const [file, setFile] = useState<ImportedFile | null>(null);
  const [connectionId, setConnectionId] = useState("");
  const [objectChoice, setObjectChoice] = useState("");
  const [diff, setDiff] = useState<DiffResult | null>(null);
  const [expanded, setExpanded] = useState<Set<number>>(() => new Set());
  const [filter, setFilter] = useState<RowFilter>("all");
  const [confirmOpen, setConfirmOpen] = useState(false);
  const [result, setResult] = useState<SyncResult | null>(null);
  const [overwrite, setOverwrite] = useState(false);
  const [reading, setReading] = useState(false);
  const [comparing, setComparing] = useState(false);
  const [applying, setApplying] = useState(false);
  // Bumped whenever the review is thrown away, so a compare answered afterwards is not shown.
  const reviewGeneration = useRef(0);

  const connection: Connection | undefined = usable.find((c) => c.id === connectionId);

  const clearReview = () => {
    reviewGeneration.current += 1;
    setDiff(null);
    setExpanded(new Set());
    setResult(null);
    setConfirmOpen(false);
  };

  // A review belongs to the org it was compared with: another org needs a new compare.
  const chooseConnection = (id: string) => {
    if (id === connectionId) return;
    setConnectionId(id);
    clearReview();
  };

  useEffect(() => {
    if (connection) return;
    const preferred = usable.find((c) => c.id === connParam) ?? usable[0];
    const next = preferred?.id ?? "";
    if (next === connectionId) return;
    setConnectionId(next);
    if (connectionId !== "") clearReview();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [connection, usable, connectionId, connParam]);

  // A live link names its org, so it waits for the first connection list.
  const connectionsSettled = useConnections().isFetched;
  const usableRef = useRef(usable);
  usableRef.current = usable;
  useEffect(() => {
    if (wb === null || live === null || !connectionsSettled) return;
    const found = usableRef.current.find((c) => c.id === connParam);
    if (found) setConnectionId(found.id);
    clearReview();
    let current = true;
    setReading(true);
    void readLiveSheetAction(wb, live, objectParam, found?.name ?? null).then((answer) => {
      if (!current) return;
      setReading(false);
      if (!answer) return;
      setFile(answer);
      setObjectChoice(answer.metadata?.object_name ?? objectParam ?? "");
    });
    return () => {
      current = false;
      setReading(false);
    };
  }, [wb, live, connParam, objectParam, connectionsSettled]);

  const readPath = async (path: string) => {
    clearReview();
    setObjectChoice("");
    setReading(true);
    const answer = await readFileAction(path, dateLocale);
    setReading(false);
    if (!answer) return;
    setFile(answer);
    if (answer.metadata?.object_name) setObjectChoice(answer.metadata.object_name);
  };

  const effObject = effectiveObject(objectChoice, file);
  const plan = useMemo(() => writePlan(diff, overwrite), [diff, overwrite]);
  const rows = useMemo(() => shownRows(diff, filter), [diff, filter]);

  const compare = async () => {
    if (!file || !connection || effObject === "") return;
    const generation = ++reviewGeneration.current;
    setComparing(true);
    const answer = await compareAction(file.file_path, connection.id, effObject, dateLocale, queryClient);
    setComparing(false);
    if (!answer || generation !== reviewGeneration.current) return;
    setDiff(answer);
    setOverwrite(false);
    setExpanded(new Set());
    setFilter(filterAfterCompare(answer));
  };

  const apply = async () => {
    if (!diff) return;
    setApplying(true);
    const answer = await applyAction(diff, file?.file_path ?? null, selectedRowNumbers(diff, plan), queryClient);
    setApplying(false);
    if (!answer) return;
    setResult(answer);
    setConfirmOpen(false);
  };

  const clearFile = () => {
    clearReview();
    setFile(null);
    setObjectChoice("");
  };

  const toggleRow = (n: number) =>
    setExpanded((prev) => {
      const next = new Set(prev);
      if (next.has(n)) next.delete(n);
      else next.add(n);
      return next;
    });

  const canCompare =
    !comparing && !!connection && effObject !== "" && usable.length > 0 && connection.status !== "error";
  // The push writes to the review's own connection, whichever is chosen now.
  const diffConnectionName = diff ? (everyConnection.find((c) => c.id === diff.connection_id)?.name ?? diff.connection_id) : "";
  const chips: { id: RowFilter; label: string; n: number }[] = diff
    ? [
        { id: "new", label: "New", n: diff.new_count },
        { id: "modified", label: "Modified", n: diff.modified_count },
        { id: "unchanged", label: "Unchanged", n: diff.unchanged_count },
        ...(diff.error_count > 0 ? [{ id: "error" as const, label: "Errors", n: diff.error_count }] : []),
      ]
    : [];
  const sum = diff ? summary(diff, plan) : null;

  return (
    <div className="screen screen-wide update-crm">
      <header className="screen-head">
        <h1>Update CRM</h1>
        <p className="muted">Preview the changes in an edited file before pushing them back to Salesforce</p>
      </header>

      <ReconnectBanner connection={connection} />

      {result ? (
        <Results
          result={result}
          onStartOver={() => {
            clearReview();
            setFile(null);
            setObjectChoice("");
          }}
        />
      ) : !file ? (
        <DropZone reading={reading} canPick={usable.length > 0} onPath={(p) => void readPath(p)} />
      ) : (
        <div className="review">
          <FileBar file={file} onClear={clearFile} />

          <div className="card review-controls">
            <label className="inline-field">
              <span className="muted">Connection</span>
              <select
                className="select select-sm"
                aria-label="Connection"
                value={connectionId}
                onChange={(ev) => chooseConnection(ev.target.value)}
              >
                {usable.map((c) => (
                  <option key={c.id} value={c.id}>
                    {c.name}
                  </option>
                ))}
              </select>
            </label>
            <label className="inline-field">
              <span className="muted">Object</span>
              <ObjectSelect connectionId={connectionId} value={effObject} onChange={setObjectChoice} />
            </label>
            <button type="button" className="btn btn-primary" disabled={!canCompare} onClick={() => void compare()}>
              {comparing ? <Loader2 size={14} className="spin" aria-hidden="true" /> : null}
              Compare with Salesforce
            </button>
          </div>

          {comparing ? (
            <div className="results-empty muted card">
              <Loader2 size={18} className="spin" aria-hidden="true" /> Fetching current state from Salesforce…
            </div>
          ) : !diff ? (
            <div className="results-empty muted card">Click "Compare with Salesforce" to preview the changes</div>
          ) : (
            <>
              <div className="chip-row">
                <div className="pills" role="group" aria-label="Show rows">
                  {chips.map((chip) => (
                    <button
                      key={chip.id}
                      type="button"
                      className={`pill diff-chip chip-${chip.id}${filter === chip.id ? " on" : ""}`}
                      aria-pressed={filter === chip.id}
                      onClick={() => setFilter(filter === chip.id ? "all" : chip.id)}
                    >
                      {chip.label}: {formatCount(chip.n)}
                    </button>
                  ))}
                </div>
                <span className="muted small">
                  {formatCount(rows.length)} of {formatCount(diff.total_rows)} rows shown
                </span>
              </div>

              {diff.skipped_fields.length > 0 ? <p className="small muted notice">{skippedText(diff)}</p> : null}
              {diff.base_snapshot ? (
                <p className="small notice">
                  Compared three ways: what was pulled into the sheet, the sheet now, and Salesforce now. Only cells you changed
                  are sent.
                </p>
              ) : null}
              {plan.conflictRows.length > 0 ? (
                <div className="small notice text-destructive">
                  <p>{conflictText(plan.conflictRows.length)}</p>
                  <label className="menu-check">
                    <input type="checkbox" checked={overwrite} onChange={(ev) => setOverwrite(ev.target.checked)} />
                    Overwrite them with my values
                  </label>
                </div>
              ) : null}
              {(diff.incoming_count ?? 0) > 0 ? <p className="small notice text-info">{incomingText(diff.incoming_count!)}</p> : null}
              {diff.warning_count > 0 ? <p className="small notice text-warning">{warningText(diff.warning_count)}</p> : null}

              <div className="card apply-bar">
                <span className="apply-summary">
                  {sum!.count !== null ? <strong>{formatCount(sum!.count)}</strong> : null}
                  {sum!.text}
                </span>
                <button
                  type="button"
                  className="btn btn-primary"
                  disabled={!canApply(diff, plan) || applying}
                  onClick={() => setConfirmOpen(true)}
                >
                  Apply changes
                </button>
              </div>

              {rows.length === 0 ? (
                <div className="results-empty muted card">No rows match this filter</div>
              ) : (
                <ul className="card diff-list">
                  {rows.map((row) => (
                    <RowItem
                      key={row.row_number}
                      row={row}
                      open={expanded.has(row.row_number)}
                      onToggle={() => toggleRow(row.row_number)}
                    />
                  ))}
                </ul>
              )}
            </>
          )}
        </div>
      )}

      {confirmOpen && diff && !result ? (
        <ConfirmDialog
          diff={diff}
          plan={plan}
          overwrite={overwrite}
          connectionName={diffConnectionName}
          applying={applying}
          onCancel={() => setConfirmOpen(false)}
          onApply={() => void apply()}
        />
      ) : null}
    </div>
  );
}
