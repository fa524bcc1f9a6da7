import * as Dialog from "@radix-ui/react-dialog";
import { useQueryClient } from "@tanstack/react-query";
import {
  ChevronDown,
  ChevronRight,
  Code2,
  Download,
  Loader2,
  Lock,
  Play,
  Plus,
  Save,
  Search,
  Trash2,
} from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { useLocation, useSearch } from "wouter";
import {
  executeQuery,
  saveQuery,
  updateSavedQuery,
  type FieldDescribe,
  type QueryResult,
  type SavedQuery,
} from "../../bridge/data";
import { savePath } from "../../bridge/dialogs";
import { ReconnectBanner } from "../connections/Banners";
import { refreshConnections } from "../connections/hooks";
import { exportResultsAction, SESSION_EXPIRED_TEXT } from "./actions";
import { errorText, isSessionExpiredError } from "../../lib/errors";
import { notify, showErrorNotification } from "../../lib/notify";
import { readKey, writeKey } from "../../lib/storage";
import { KEYS } from "../../stores/defaults";
import { advancedStore } from "../../stores/prefs";
import { useDescribe, useSavedQueries, useSobjects, useUsableConnections, SAVED_QUERIES_KEY, type Connection } from "./hooks";
import {
  ACTION_COLUMNS,
  actionColumnsFor,
  objectPickerGroups,
  relationshipFields,
  todayUtc,
  visibleFields,
} from "./model";
import { RelatedDialog } from "./RelatedDialog";
import { ResultsTable } from "./ResultsTable";
import {
  DEFAULT_LIMIT,
  OPERATORS,
  buildSoql,
  ensureIdFirst,
  newRowId,
  parseSoql,
  selectList,
  type BuilderState,
  type Direction,
  type FieldTypes,
  type FilterRow,
  type Operator,
} from "./soql";

const REFUSED_TEXT =
  "Can't open this in the builder - it uses SOQL features the visual builder doesn't support (OR, functions, subqueries, aliases, relationship traversals). Keep editing here instead.";

const NUMBER_TYPES = new Set(["int", "double", "currency", "percent"]);

interface Active {
  id: string;
  name: string;
}

const INITIAL_BUILDER: BuilderState = {
  objectName: "",
  fields: ["Id", "Name"],
  filters: [],
  orderBy: "",
  direction: "ASC",
  limit: DEFAULT_LIMIT,
};

function typesOf(fields: FieldDescribe[] | undefined): FieldTypes {
  const out: FieldTypes = {};
  for (const f of fields ?? []) out[f.name] = f;
  return out;
}

function useOutsideClick(ref: React.RefObject<HTMLElement | null>, open: boolean, close: () => void) {
  useEffect(() => {
    if (!open) return;
    const onDown = (ev: MouseEvent) => {
      if (ref.current && !ref.current.contains(ev.target as Node)) close();
    };
    document.addEventListener("mousedown", onDown);
    return () => document.removeEventListener("mousedown", onDown);
  }, [ref, open, close]);
}

function ObjectPicker({
  connectionId,
  value,
  onChoose,
}: {
  connectionId: string;
  value: string;
  onChoose: (name: string) => void;
}) {
  const [open, setOpen] = useState(false);
  const [search, setSearch] = useState("");
  const box = useRef<HTMLDivElement>(null);
  const close = useCallback(() => setOpen(false), []);
  useOutsideClick(box, open, close);
  const sobjects = useSobjects(connectionId);
  const list = sobjects.data ?? [];
  const groups = objectPickerGroups(list, search);
  const choose = (name: string) => {
    setOpen(false);
    setSearch("");
    onChoose(name);
  };
  return (
    <div className="popover-anchor" ref={box}>
      <button
        type="button"
        className="btn picker-btn"
        disabled={connectionId === ""}
        aria-haspopup="listbox"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
      >
        <span className={value === "" ? "muted" : undefined}>{value === "" ? "Select object" : value}</span>
        <ChevronDown size={14} aria-hidden="true" />
      </button>
      {open ? (
        <div className="popover picker" role="dialog" aria-label="Objects">
          <div className="picker-search">
            <Search size={14} aria-hidden="true" />
            <input autoFocus placeholder="Search objects…" value={search} onChange={(ev) => setSearch(ev.target.value)} />
          </div>
          <div className="picker-list" role="listbox">
            {list.length === 0 && connectionId !== "" ? <div className="picker-note muted">Loading objects…</div> : null}
            {groups.common.length > 0 ? <div className="picker-group">Common</div> : null}
            {groups.common.map((o) => (
              <button type="button" role="option" aria-selected={o.name === value} key={o.name} className="picker-item" onClick={() => choose(o.name)}>
                <span>{o.name}</span>
                {o.label ? <span className="muted picker-sub">{o.label}</span> : null}
              </button>
            ))}
            {groups.all.length > 0 ? <div className="picker-group">All objects</div> : null}
            {groups.all.map((o) => (
              <button type="button" role="option" aria-selected={o.name === value} key={o.name} className="picker-item" onClick={() => choose(o.name)}>
                <span>{o.label}</span>
                <span className="muted picker-sub mono">{o.name}</span>
              </button>
            ))}
          </div>
        </div>
      ) : null}
    </div>
  );
}

function FieldCheck({
  field,
  checked,
  onToggle,
  name,
}: {
  field: FieldDescribe;
  checked: boolean;
  onToggle: () => void;
  name?: string;
}) {
  const locked = (name ?? field.name) === "Id";
  return (
    <label
      className={`field-row${locked ? " locked" : ""}`}
      title={locked ? "Id is required so exported rows can be matched back to their records on update" : undefined}
    >
      <input type="checkbox" checked={checked || locked} disabled={locked} onChange={onToggle} />
      <span className="field-label">{field.label}</span>
      <span className="field-name mono">{field.name}</span>
      <span className="field-type">{field.field_type}</span>
      {locked ? <Lock size={12} aria-label="locked" /> : null}
    </label>
  );
}

function RelatedGroup({
  connectionId,
  lookup,
  selected,
  search,
  onToggle,
}: {
  connectionId: string;
  lookup: FieldDescribe;
  selected: string[];
  search: string;
  onToggle: (path: string) => void;
}) {
  const [open, setOpen] = useState(false);
  const [inner, setInner] = useState("");
  const target = lookup.reference_to[0]!;
  const rel = lookup.relationship_name!;
  const describe = useDescribe(open ? connectionId : "", target);
  const fields = describe.data?.fields ?? [];
  const count = selected.filter((f) => f.startsWith(`${rel}.`)).length;
  void search;
  return (
    <div className="rel-group">
      <button type="button" className="rel-head" onClick={() => setOpen((o) => !o)} aria-expanded={open}>
        {open ? <ChevronDown size={14} aria-hidden="true" /> : <ChevronRight size={14} aria-hidden="true" />}
        <span className="rel-name">{rel}</span>
        <span className="muted">
          → {target} ({lookup.name})
        </span>
        {count > 0 ? <span className="count-pill">{count}</span> : null}
      </button>
      {open ? (
        <div className="rel-body">
          {describe.isLoading || !describe.data ? (
            <div className="muted small">Loading {target} fields…</div>
          ) : (
            <>
              {fields.length > 10 ? (
                <input className="input input-sm" placeholder={`Search ${target}…`} value={inner} onChange={(ev) => setInner(ev.target.value)} />
              ) : null}
              {visibleFields(fields, inner).map((f) => (
                <FieldCheck
                  key={f.name}
                  field={f}
                  name={`${rel}.${f.name}`}
                  checked={selected.includes(`${rel}.${f.name}`)}
                  onToggle={() => onToggle(`${rel}.${f.name}`)}
                />
              ))}
            </>
          )}
        </div>
      ) : null}
    </div>
  );
}

function ValueInput({ row, field, onChange }: { row: FilterRow; field: FieldDescribe | undefined; onChange: (v: string) => void }) {
  const disabled = row.operator === "IS NULL" || row.operator === "IS NOT NULL";
  const type = field?.field_type ?? "string";
  const listOp = row.operator === "IN" || row.operator === "NOT IN";
  const likeOp = row.operator === "LIKE" || row.operator === "NOT LIKE";
  if (type === "boolean" && !listOp && !likeOp) {
    return (
      <select className="select select-sm" aria-label="Value" value={row.value} disabled={disabled} onChange={(ev) => onChange(ev.target.value)}>
        <option value="" />
        <option value="true">true</option>
        <option value="false">false</option>
      </select>
    );
  }
  const inputType = listOp || likeOp ? "text" : type === "date" ? "date" : type === "datetime" ? "datetime-local" : NUMBER_TYPES.has(type) ? "number" : "text";
  return (
    <input
      className="input input-sm"
      aria-label="Value"
      type={inputType}
      value={row.value}
      disabled={disabled}
      placeholder={listOp ? "val1, val2, …" : likeOp ? "Use % as wildcard" : undefined}
      onChange={(ev) => onChange(ev.target.value)}
    />
  );
}

// Wide enough for the longest entry; matches .menu's min-width plus its padding.
const MENU_WIDTH = 240;

function ExportMenu({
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
  return (
    <div className="popover-anchor" ref={box}>
      <button type="button" className="btn" disabled={busy} onClick={toggle} aria-expanded={open}>
        {busy ? <Loader2 size={14} className="spin" aria-hidden="true" /> : <Download size={14} aria-hidden="true" />}
        Export
      </button>
      {open ? (
        <div className={alignRight ? "popover menu menu-right" : "popover menu"} role="menu">
          <div className="menu-section">Include action columns</div>
          {ACTION_COLUMNS.map((a) => (
            <label key={a.label} className="menu-check">
              <input type="checkbox" checked={!!ticked[a.label]} onChange={(ev) => setTicked({ ...ticked, [a.label]: ev.target.checked })} />
              {a.label}
            </label>
          ))}
          <div className="menu-sep" />
          <button type="button" role="menuitem" className="menu-item" onClick={() => { setOpen(false); onExport("xlsx"); }}>
            Excel (.xlsx)
          </button>
          <button type="button" role="menuitem" className="menu-item" onClick={() => { setOpen(false); onExport("csv"); }}>
            CSV (.csv)
          </button>
          {objectName !== "" ? (
            <button type="button" role="menuitem" className="menu-item" onClick={() => { setOpen(false); onRelated(); }}>
              <span>With related objects…</span>
              <span className="muted small">Excel workbook</span>
            </button>
          ) : null}
        </div>
      ) : null}
    </div>
  );
}

function SaveDialog({
  mode,
  initialName,
  busy,
  onCancel,
  onConfirm,
}: {
  mode: "new" | "update";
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

function Labelled({ label, children }: { label: string; children: ReactNode }) {
  return (
    <label className="inline-field">
      <span className="muted">{label}</span>
      {children}
    </label>
  );
}

export function SearchCrm({ visible = true }: { visible?: boolean }) {
  const search = useSearch();
  const [, navigate] = useLocation();
  const queryClient = useQueryClient();
  const q = new URLSearchParams(search).get("q");
  const offered = useUsableConnections();
  const saved = useSavedQueries();
  const advancedEnabled = advancedStore((s) => s.advancedSoqlEnabled);

  const [connectionId, setConnectionId] = useState("");
  const [builder, setBuilder] = useState<BuilderState>(INITIAL_BUILDER);
  const [fieldSearch, setFieldSearch] = useState("");
  const [soql, setSoql] = useState("");
  const [soqlMode, setSoqlMode] = useState(false);
  const [showSoql, setShowSoql] = useState(() => readKey(KEYS.showAdvancedSoql) === "true");
  const [result, setResult] = useState<QueryResult | null>(null);
  const [runCount, setRunCount] = useState(0);
  const [running, setRunning] = useState(false);
  const [exporting, setExporting] = useState(false);
  const [active, setActive] = useState<Active | null>(null);
  const [mode, setMode] = useState<"new" | "saved">("new");
  const [ticked, setTicked] = useState<Record<string, boolean>>({});
  const [relatedOpen, setRelatedOpen] = useState(false);
  const [saveDialog, setSaveDialog] = useState<"new" | "update" | null>(null);
  const [saving, setSaving] = useState(false);
  const handledQ = useRef<string | null | undefined>(undefined);

  const connection: Connection | undefined = offered.find((c) => c.id === connectionId);
  useEffect(() => {
    if (!connection && offered.length > 0) setConnectionId(offered[0]!.id);
    else if (!connection && offered.length === 0 && connectionId !== "") setConnectionId("");
  }, [connection, offered, connectionId]);

  const describe = useDescribe(connectionId, builder.objectName);
  const describeFields = describe.data?.fields;
  const types = useMemo(() => typesOf(describeFields), [describeFields]);

  /** A builder change: the text follows the builder and SOQL mode ends. */
  const change = (patch: Partial<BuilderState>) => {
    const next = { ...builder, ...patch };
    setBuilder(next);
    if (next.objectName !== "") {
      setSoql(buildSoql(next, types));
      setSoqlMode(false);
    }
  };

  const reset = () => {
    setBuilder(INITIAL_BUILDER);
    setSoql("");
    setSoqlMode(false);
    setResult(null);
    setActive(null);
    setMode("new");
  };

  const openSaved = (query: SavedQuery) => {
    setActive({ id: query.id, name: query.name });
    setMode("saved");
    setResult(null);
    // The saved text is kept exactly as it was saved; the builder only shows what it reads from it.
    setSoql(query.soql_text);
    const parsed = parseSoql(query.soql_text);
    if (parsed) {
      setBuilder({ ...parsed, fields: ensureIdFirst(parsed.fields) });
      setSoqlMode(false);
    } else {
      setBuilder({ ...INITIAL_BUILDER, objectName: query.object_name ?? "", fields: [], limit: builder.limit });
      setSoqlMode(true);
      notify.info(`"${query.name}" uses advanced SOQL features - opened in SOQL editor mode`, 6_000);
    }
  };

  useEffect(() => {
    if (q === handledQ.current) return;
    if (q === null) {
      handledQ.current = null;
      reset();
      return;
    }
    if (!saved.data) return;
    handledQ.current = q;
    const query = saved.data.find((s) => s.id === q);
    if (query) openSaved(query);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [q, saved.data]);

  const chooseObject = (name: string) => {
    const next: BuilderState = { ...builder, objectName: name, fields: ["Id", "Name"], filters: [], orderBy: "" };
    setBuilder(next);
    setSoql(buildSoql(next, {}));
    setSoqlMode(false);
    setResult(null);
    setActive(null);
    setMode("new");
  };

  const chooseConnection = (id: string) => {
    setConnectionId(id);
    setBuilder((b) => ({ ...b, objectName: "" }));
    setResult(null);
    setActive(null);
    setMode("new");
  };

  const canRun = !running && !!connection && connection.status !== "error";

  const run = async () => {
    if (!connection || soql.trim() === "" || !canRun) return;
    const columns = !soqlMode && builder.fields.length > 0 ? builder.fields : selectList(soql);
    setRunning(true);
    try {
      const answer = await executeQuery(connection.id, soql, active?.id ?? null, columns);
      setResult(answer);
      setRunCount((n) => n + 1);
      writeKey(KEYS.onboardingRanQuery, "true");
    } catch (err) {
      if (isSessionExpiredError(err)) {
        refreshConnections(queryClient);
        notify.error(SESSION_EXPIRED_TEXT);
      } else {
        showErrorNotification(`Query failed: ${errorText(err)}`);
      }
    } finally {
      setRunning(false);
    }
  };

  const confirmSave = async (name: string) => {
    if (name.trim() === "" || !connection || !saveDialog) return;
    const objectName = builder.objectName === "" ? null : builder.objectName;
    setSaving(true);
    try {
      if (saveDialog === "update" && active) {
        const updated = await updateSavedQuery(active.id, name, soql, objectName);
        setActive({ id: updated.id, name: updated.name });
        setSaveDialog(null);
        notify.success(`Query "${updated.name}" updated`);
      } else {
        const created = await saveQuery(name, connection.id, soql, objectName);
        setActive({ id: created.id, name: created.name });
        setMode("saved");
        setSaveDialog(null);
        handledQ.current = created.id;
        navigate(`/data?q=${encodeURIComponent(created.id)}`);
        notify.success(`Query "${created.name}" saved`);
      }
    } catch (err) {
      showErrorNotification(`${saveDialog === "update" ? "Failed to update query" : "Failed to save query"}: ${errorText(err)}`);
    } finally {
      setSaving(false);
      void queryClient.invalidateQueries({ queryKey: SAVED_QUERIES_KEY });
    }
  };

  const exportAs = async (format: "xlsx" | "csv") => {
    if (!connection || !result) return;
    const base = builder.objectName === "" ? "query" : builder.objectName;
    const path = await savePath({
      defaultPath: `${base}_${todayUtc()}.${format}`,
      filters: [format === "xlsx" ? { name: "Excel Workbook", extensions: ["xlsx"] } : { name: "CSV", extensions: ["csv"] }],
    });
    if (!path) return;
    setExporting(true);
    await exportResultsAction(
      {
        connectionId: connection.id,
        connectionName: connection.name,
        objectName: builder.objectName === "" ? null : builder.objectName,
        queryId: active?.id ?? null,
        soql,
        records: result.records,
        columns: result.columns,
        filePath: path,
        format,
        actionColumns: actionColumnsFor(ticked),
      },
      queryClient,
    );
    setExporting(false);
  };

  const startSave = useCallback(() => setSaveDialog(active ? "update" : "new"), [active]);

  const keys = useRef({ run, startSave, soql, canRun, offered: offered.length, visible });
  keys.current = { run, startSave, soql, canRun, offered: offered.length, visible };
  useEffect(() => {
    const onKey = (ev: KeyboardEvent) => {
      if (!(ev.ctrlKey || ev.metaKey)) return;
      const k = keys.current;
      if (!k.visible) return;
      if (ev.key === "Enter" && k.soql.trim() !== "" && k.canRun && k.offered > 0) {
        ev.preventDefault();
        void k.run();
      } else if ((ev.key === "s" || ev.key === "S") && k.soql.trim() !== "") {
        ev.preventDefault();
        k.startSave();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  const toggleField = (name: string) => {
    if (name === "Id") return;
    const fields = builder.fields.includes(name) ? builder.fields.filter((f) => f !== name) : [...builder.fields, name];
    change({ fields });
  };

  const filterable = (describeFields ?? []).filter((f) => f.filterable).sort((a, b) => a.label.localeCompare(b.label));
  const sortable = (describeFields ?? []).filter((f) => f.sortable).sort((a, b) => a.label.localeCompare(b.label));
  const updateRow = (id: string, patch: Partial<FilterRow>) =>
    change({ filters: builder.filters.map((r) => (r.id === id ? { ...r, ...patch } : r)) });

  const savedList = saved.data ?? [];
  const showPanel = advancedEnabled || soqlMode;
  const hasRecords = !!result && result.records.length > 0;
  const toggleShow = () => {
    const next = !showSoql;
    setShowSoql(next);
    writeKey(KEYS.showAdvancedSoql, next ? "true" : "false");
  };

  return (
    <div className="search-crm">
      <div className="toolbar card">
        <div className="toolbar-left">
          <ObjectPicker connectionId={connectionId} value={builder.objectName} onChoose={chooseObject} />
          <div className="segmented" role="group" aria-label="Query source">
            <button
              type="button"
              className={active ? "" : "on"}
              aria-pressed={!active}
              onClick={() => {
                setMode("new");
                if (active) navigate("/data");
              }}
            >
              New
            </button>
            <button
              type="button"
              className={active ? "on" : ""}
              aria-pressed={!!active}
              disabled={savedList.length === 0}
              title={savedList.length === 0 ? "No saved queries yet" : "Open a saved query"}
              onClick={() => setMode("saved")}
            >
              Saved
            </button>
          </div>
          {mode === "saved" && savedList.length > 0 ? (
            <select
              className="select select-sm"
              aria-label="Saved query"
              value={active?.id ?? ""}
              onChange={(ev) => navigate(ev.target.value === "" ? "/data" : `/data?q=${encodeURIComponent(ev.target.value)}`)}
            >
              <option value="">Select a saved query…</option>
              {savedList.map((s) => (
                <option key={s.id} value={s.id}>
                  {s.name}
                </option>
              ))}
            </select>
          ) : null}
        </div>
        <div className="toolbar-right">
          {hasRecords ? (
            <ExportMenu
              busy={exporting}
              objectName={builder.objectName}
              ticked={ticked}
              setTicked={setTicked}
              onExport={(f) => void exportAs(f)}
              onRelated={() => setRelatedOpen(true)}
            />
          ) : null}
          {soql !== "" ? (
            <>
              {active ? (
                <button type="button" className="btn" onClick={() => setSaveDialog("update")}>
                  <Save size={14} aria-hidden="true" />
                  Save
                </button>
              ) : null}
              <button type="button" className="btn" onClick={() => setSaveDialog("new")}>
                {active ? null : <Save size={14} aria-hidden="true" />}
                {active ? "Save as new" : "Save"}
              </button>
              <button type="button" className="btn btn-primary" disabled={!canRun} onClick={() => void run()}>
                {running ? <Loader2 size={14} className="spin" aria-hidden="true" /> : <Play size={14} aria-hidden="true" />}
                Run
              </button>
            </>
          ) : null}
          <div className="conn-pick">
            {offered.length > 1 ? (
              <select
                className="select select-sm"
                title="Connected Salesforce org"
                aria-label="Connected Salesforce org"
                value={connectionId}
                onChange={(ev) => chooseConnection(ev.target.value)}
              >
                {offered.map((c) => (
                  <option key={c.id} value={c.id}>
                    {c.name}
                  </option>
                ))}
              </select>
            ) : offered.length === 1 ? (
              <span className="conn-one">
                <span className={`dot ${offered[0]!.status === "error" ? "dot-warning" : "dot-success"}`} />
                {offered[0]!.name}
              </span>
            ) : (
              <span className="muted">No Salesforce org connected</span>
            )}
          </div>
        </div>
      </div>

      <ReconnectBanner connection={connection} />

      {builder.objectName !== "" && !soqlMode ? (
        <div className="builder">
          <div className="card fields-col">
            <div className="col-head">
              <h3>
                Fields {describe.isFetching ? <Loader2 size={13} className="spin" aria-label="loading" /> : null}
              </h3>
              <span className="button-row">
                <button type="button" className="link-btn" onClick={() => change({ fields: ensureIdFirst((describeFields ?? []).map((f) => f.name)) })}>
                  All
                </button>
                <button type="button" className="link-btn" onClick={() => change({ fields: ["Id"] })}>
                  None
                </button>
              </span>
            </div>
            <input className="input input-sm" placeholder="Search fields…" value={fieldSearch} onChange={(ev) => setFieldSearch(ev.target.value)} />
            <div className="field-list">
              {!describeFields || describeFields.length === 0 ? (
                describe.isFetching || !describeFields ? <div className="muted small">Loading fields…</div> : null
              ) : (
                visibleFields(describeFields, fieldSearch).map((f) => (
                  <FieldCheck key={f.name} field={f} checked={builder.fields.includes(f.name)} onToggle={() => toggleField(f.name)} />
                ))
              )}
              {describeFields && relationshipFields(describeFields, fieldSearch).length > 0 ? (
                <>
                  <div className="list-group">Related</div>
                  {relationshipFields(describeFields, fieldSearch).map((lookup) => (
                    <RelatedGroup
                      key={lookup.name}
                      connectionId={connectionId}
                      lookup={lookup}
                      selected={builder.fields}
                      search={fieldSearch}
                      onToggle={toggleField}
                    />
                  ))}
                </>
              ) : null}
            </div>
          </div>
          <div className="card filters-col">
            <div className="col-head">
              <h3>Filters</h3>
              <button
                type="button"
                className="btn btn-sm"
                disabled={filterable.length === 0}
                onClick={() => change({ filters: [...builder.filters, { id: newRowId(), field: filterable[0]!.name, operator: "=", value: "" }] })}
              >
                <Plus size={14} aria-hidden="true" />
                Add filter
              </button>
            </div>
            {builder.filters.length === 0 ? <p className="muted small">No filters - every record is returned up to the limit.</p> : null}
            {builder.filters.map((row) => (
              <div className="filter-row" key={row.id}>
                <select className="select select-sm" aria-label="Field" value={row.field} onChange={(ev) => updateRow(row.id, { field: ev.target.value })}>
                  {filterable.some((f) => f.name === row.field) ? null : <option value={row.field}>{row.field}</option>}
                  {filterable.map((f) => (
                    <option key={f.name} value={f.name}>
                      {f.label}
                    </option>
                  ))}
                </select>
                <select
                  className="select select-sm op-select"
                  aria-label="Operator"
                  value={row.operator}
                  onChange={(ev) => updateRow(row.id, { operator: ev.target.value as Operator })}
                >
                  {OPERATORS.map((op) => (
                    <option key={op} value={op}>
                      {op}
                    </option>
                  ))}
                </select>
                <ValueInput row={row} field={types[row.field] as FieldDescribe | undefined} onChange={(value) => updateRow(row.id, { value })} />
                <button
                  type="button"
                  className="icon-btn"
                  aria-label="Remove filter"
                  title="Remove filter"
                  onClick={() => change({ filters: builder.filters.filter((r) => r.id !== row.id) })}
                >
                  <Trash2 size={14} aria-hidden="true" />
                </button>
              </div>
            ))}
            {describe.data ? (
              <div className="order-row">
                <Labelled label="Order by">
                  <select className="select select-sm" value={builder.orderBy} onChange={(ev) => change({ orderBy: ev.target.value })}>
                    <option value="">- none -</option>
                    {builder.orderBy !== "" && !sortable.some((f) => f.name === builder.orderBy) ? (
                      <option value={builder.orderBy}>{builder.orderBy}</option>
                    ) : null}
                    {sortable.map((f) => (
                      <option key={f.name} value={f.name}>
                        {f.label}
                      </option>
                    ))}
                  </select>
                </Labelled>
                {builder.orderBy !== "" ? (
                  <button
                    type="button"
                    className="btn btn-sm"
                    aria-label="Direction"
                    onClick={() => change({ direction: (builder.direction === "ASC" ? "DESC" : "ASC") as Direction })}
                  >
                    {builder.direction}
                  </button>
                ) : null}
                <Labelled label="Limit">
                  <input
                    className="input input-sm limit-input"
                    type="number"
                    min={1}
                    max={50000}
                    value={builder.limit}
                    onChange={(ev) => {
                      const n = Math.trunc(Number(ev.target.value));
                      if (Number.isFinite(n) && n >= 1 && n <= 50000) change({ limit: n });
                    }}
                  />
                </Labelled>
              </div>
            ) : null}
          </div>
        </div>
      ) : null}

      {showPanel ? (
        <div className="card soql-panel">
          <button type="button" className="soql-toggle" onClick={toggleShow} aria-expanded={showSoql}>
            {showSoql ? <ChevronDown size={14} aria-hidden="true" /> : <ChevronRight size={14} aria-hidden="true" />}
            <Code2 size={14} aria-hidden="true" />
            <span>Advanced · SOQL</span>
            {!showSoql && soqlMode ? <span className="muted">(SOQL mode)</span> : null}
          </button>
          {showSoql ? (
            <div className="soql-body">
              {soqlMode ? (
                <div className="soql-mode">
                  <span className="badge">SOQL mode</span>
                  <button
                    type="button"
                    className="link-btn"
                    onClick={() => {
                      const parsed = parseSoql(soql);
                      if (!parsed) {
                        notify.error(REFUSED_TEXT);
                        return;
                      }
                      setBuilder({ ...parsed, fields: ensureIdFirst(parsed.fields) });
                      setSoqlMode(false);
                    }}
                  >
                    Edit in builder
                  </button>
                </div>
              ) : null}
              <textarea
                className="soql-editor mono"
                aria-label="SOQL"
                spellCheck={false}
                value={soql}
                placeholder={builder.objectName !== "" ? "SOQL will appear here…" : "Select an object above to build a query, or type SOQL directly"}
                onChange={(ev) => {
                  setSoql(ev.target.value);
                  setSoqlMode(true);
                }}
              />
            </div>
          ) : null}
        </div>
      ) : null}

      <div className="result-area">
        {running ? (
          <div className="results-empty muted card">
            <Loader2 size={18} className="spin" aria-hidden="true" /> Running query…
          </div>
        ) : result ? (
          <ResultsTable key={runCount} result={result} />
        ) : soql === "" ? (
          <div className="results-empty muted card">Select an object and fields, then click Run</div>
        ) : null}
      </div>

      {saveDialog ? (
        <SaveDialog
          mode={saveDialog}
          initialName={saveDialog === "update" ? (active?.name ?? "") : ""}
          busy={saving}
          onCancel={() => setSaveDialog(null)}
          onConfirm={(name) => void confirmSave(name)}
        />
      ) : null}
      {relatedOpen && connection && builder.objectName !== "" ? (
        <RelatedDialog
          connectionId={connection.id}
          connectionName={connection.name}
          anchorObject={builder.objectName}
          anchorSoql={soql}
          onClose={() => setRelatedOpen(false)}
        />
      ) : null}
    </div>
  );
}

