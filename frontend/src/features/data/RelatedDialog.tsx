// The current query with related objects: the query is the anchor; the user ticks related objects and
// their fields, and everything goes into one Excel workbook with a sheet per object, or into a data pool
// with a table per object.
import { useQueryClient } from "@tanstack/react-query";
import { useEffect, useState } from "react";
import { exportWorkbook, type DescribeResponse } from "../../bridge/data";
import { savePath } from "../../bridge/dialogs";
import { createRelationalDataPool, type DataPoolRow } from "../../bridge/pools";
import { errorText } from "../../lib/errors";
import { notify } from "../../lib/notify";
import { DialogActions } from "../../ui/DialogActions";
import { DialogShell } from "../../ui/DialogShell";
import { reportFailure } from "../../ui/failure";
import { counted } from "../../ui/plural";
import { EXPORT_HISTORY_KEY, useDescribe, useSobjects } from "./hooks";
import { todayUtc } from "./model";
import { DATA_POOLS_KEY } from "./pools/hooks";
import { savedNotice } from "./pools/model";
import {
  candidates,
  defaultFields,
  fieldsOnObject,
  defaultPoolName,
  pluralName,
  poolDefinition,
  poolNameToSave,
  relatedList,
  tickedOnObjects,
  type Candidate,
} from "./related-model";
import { formatCount } from "./results-model";
import type { RelatedOutput } from "./search/search-state";

const MAX_CHOOSER_FIELDS = 200;

function FieldChooser({
  connectionId,
  objectName,
  parentField,
  fields,
  setFields,
}: {
  connectionId: string;
  objectName: string;
  parentField: string;
  fields: string[];
  setFields: (f: string[]) => void;
}) {
  const describe = useDescribe(connectionId, objectName);
  const [search, setSearch] = useState("");
  // Defaults the object does not have go as soon as its fields are known, so the count is the real one.
  const known = describe.data?.fields;
  useEffect(() => {
    if (!known) return;
    const kept = fieldsOnObject(fields, known);
    if (kept.length !== fields.length) setFields(kept);
  }, [known, fields, setFields]);
  if (!describe.data) return <div className="chooser muted small">Loading fields…</div>;
  const needle = search.toLowerCase();
  const shown = describe.data.fields
    .filter((f) => f.name.toLowerCase().includes(needle) || f.label.toLowerCase().includes(needle))
    .slice(0, MAX_CHOOSER_FIELDS);
  return (
    <div className="chooser">
      <div className="chooser-head">
        <input
          className="input input-sm"
          placeholder={`Search ${objectName} fields…`}
          value={search}
          onChange={(ev) => setSearch(ev.target.value)}
        />
        <span className="muted small">{fields.length} selected</span>
      </div>
      <div className="chooser-grid">
        {shown.map((f) => (
          <label key={f.name} className="chooser-item" title={`${f.label} (${f.name})`}>
            <input
              type="checkbox"
              checked={fields.includes(f.name)}
              onChange={() =>
                setFields(fields.includes(f.name) ? fields.filter((n) => n !== f.name) : [...fields, f.name])
              }
            />
            <span>{f.label}</span>
            {f.label !== f.name ? <span className="mono muted small">{f.name}</span> : null}
          </label>
        ))}
      </div>
      <p className="muted small">
        <code>Id</code> and <code>{parentField}</code> are always included - they carry the record's identity
        and its link back to the anchor.
      </p>
    </div>
  );
}

/**
 * Builds a related-object view from the current query, then exports it as one workbook with a sheet per
 * object ("excel") or saves it as a data pool with a table per object ("pool").
 */
export function RelatedDialog({
  output,
  connectionId,
  connectionName,
  anchorObject,
  anchorSoql,
  onClose,
  onPoolSaved,
}: {
  output: RelatedOutput;
  connectionId: string;
  connectionName: string;
  anchorObject: string;
  anchorSoql: string;
  onClose: () => void;
  /** A pool was saved; the dialog has closed. */
  onPoolSaved?: (pool: DataPoolRow) => void;
}) {
  const queryClient = useQueryClient();
  const anchor = useDescribe(connectionId, anchorObject);
  const sobjects = useSobjects(connectionId);
  /** The object's label as the org names it, when it differs from its API name. */
  const labelOf = (name: string): string | null => {
    const label = sobjects.data?.find((o) => o.name === name)?.label;
    return label && label !== name ? label : null;
  };
  const [ticked, setTicked] = useState<Record<string, string[]>>({});
  const [open, setOpen] = useState<Record<string, boolean>>({});
  const [poolName, setPoolName] = useState("");
  const [busy, setBusy] = useState(false);
  const forPool = output === "pool";
  const rows = candidates(anchor.data?.child_relationships ?? [], ticked);
  const anchorPlural = pluralName(anchorObject);

  const toggle = (name: string) => {
    if (ticked[name] !== undefined) {
      const { [name]: _gone, ...rest } = ticked;
      setTicked(rest);
      setOpen((o) => ({ ...o, [name]: false }));
    } else {
      setTicked({ ...ticked, [name]: defaultFields(name) });
      setOpen((o) => ({ ...o, [name]: true }));
    }
  };

  // A chooser closed before its describe arrived has not dropped the defaults its object lacks yet.
  const sendable = () =>
    tickedOnObjects(
      ticked,
      (name) => queryClient.getQueryData<DescribeResponse>(["describe", connectionId, name])?.fields,
    );

  const exportIt = async () => {
    const related = relatedList(rows, sendable());
    if (related.length === 0) {
      notify.error("Pick at least one related object - otherwise this is just a normal export.");
      return;
    }
    const path = await savePath({
      defaultPath: `${anchorObject}_workbook_${todayUtc()}.xlsx`,
      filters: [{ name: "Excel Workbook", extensions: ["xlsx"] }],
    });
    if (!path) return;
    setBusy(true);
    try {
      const total = await exportWorkbook(
        {
          connection_id: connectionId,
          connection_name: connectionName,
          anchor_object: anchorObject,
          anchor_soql: anchorSoql,
          related,
          file_path: path,
        },
        true, // savePath asked before naming a file that exists
      );
      notify.success(
        `Workbook exported to ${path} - ${formatCount(total)} records across ${related.length + 1} sheets`,
      );
      void queryClient.invalidateQueries({ queryKey: EXPORT_HISTORY_KEY });
      setTicked({});
      onClose();
    } catch (err) {
      notify.error(`Workbook export failed: ${errorText(err)}`);
    } finally {
      setBusy(false);
    }
  };

  const savePool = async () => {
    setBusy(true);
    try {
      const pool = await createRelationalDataPool(
        connectionId,
        poolNameToSave(poolName, anchorObject, ticked),
        poolDefinition(anchorObject, anchorSoql, rows, sendable()),
      );
      void queryClient.invalidateQueries({ queryKey: DATA_POOLS_KEY });
      notify.success(savedNotice(pool));
      setTicked({});
      setPoolName("");
      onClose();
      onPoolSaved?.(pool);
    } catch (err) {
      reportFailure("Couldn't build pool", err);
    } finally {
      setBusy(false);
    }
  };

  const rowLabel = (r: Candidate) => {
    const name = labelOf(r.object_name) ?? r.object_name;
    return r.object_name === anchorObject && r.parent === undefined ? `${name} hierarchy` : name;
  };
  const rowHint = (r: Candidate) =>
    r.hint ??
    (r.object_name === anchorObject && r.parent === undefined
      ? `child ${anchorPlural.toLowerCase()} beneath them - not the ${anchorPlural.toLowerCase()} above`
      : null);

  return (
    <DialogShell
      title={forPool ? "Save as Data Pool" : "Export with related objects"}
      className="dialog-wide"
      onClose={() => !busy && onClose()}
      description={
        <>
          Your current <strong>{anchorObject}</strong> query is the anchor - anything related is pulled in
          only for the {anchorPlural.toLowerCase()} it returns, so it stays internally consistent.{" "}
          {forPool
            ? "Adding related objects lets Vantora answer across them - with real names instead of Ids."
            : "You'll get one sheet per object in a single Excel file."}
        </>
      }
    >
      <div className="anchor-box">
        <div className="anchor-head">
          <strong>{anchorPlural}</strong>
          <span className="badge">always included</span>
        </div>
        <div className="anchor-soql mono">{anchorSoql !== "" ? anchorSoql : "(no query built yet)"}</div>
      </div>
      <h4 className="related-title">Add related objects</h4>
      <p className="muted small">
        Everything below is <em>extra</em>, pulled in for the {anchorPlural.toLowerCase()} above.
      </p>
      <div className="related-list">
        {anchor.isLoading ? <div className="muted small">Loading relationships…</div> : null}
        {anchor.data && rows.length === 0 ? (
          <div className="muted small">No usable related objects found for {anchorObject}.</div>
        ) : null}
        {rows.map((r) => {
          const on = ticked[r.object_name] !== undefined;
          const fields = ticked[r.object_name] ?? [];
          const hint = rowHint(r);
          return (
            <div
              key={`${r.object_name}.${r.parent_field}.${r.parent ?? ""}`}
              className={`related-row${r.parent ? " indented" : ""}`}
            >
              <div className="related-line">
                <label className="related-check">
                  <input type="checkbox" checked={on} onChange={() => toggle(r.object_name)} />
                  <strong>{rowLabel(r)}</strong>
                  {labelOf(r.object_name) ? <span className="mono muted small">{r.object_name}</span> : null}
                  <span className="muted small">
                    via {r.parent_field}
                    {r.parent ? ` on ${r.parent}` : ""}
                    {hint ? ` - ${hint}` : ""}
                  </span>
                </label>
                {on ? (
                  <button
                    type="button"
                    className="btn btn-sm"
                    title={open[r.object_name] ? "Hide fields" : "Choose fields"}
                    onClick={() => setOpen((o) => ({ ...o, [r.object_name]: !o[r.object_name] }))}
                  >
                    {counted(fields.length, "field")}
                  </button>
                ) : null}
              </div>
              {on && open[r.object_name] ? (
                <FieldChooser
                  connectionId={connectionId}
                  objectName={r.object_name}
                  parentField={r.parent_field}
                  fields={fields}
                  setFields={(f) => setTicked((t) => ({ ...t, [r.object_name]: f }))}
                />
              ) : null}
            </div>
          );
        })}
      </div>
      {forPool ? (
        <label className="form-label">
          Pool name
          <input
            className="input"
            placeholder={defaultPoolName(anchorObject, ticked)}
            value={poolName}
            onChange={(ev) => setPoolName(ev.target.value)}
          />
        </label>
      ) : null}
      <DialogActions
        confirmLabel={forPool ? "Save data pool" : "Export to Excel"}
        busy={busy}
        ready={anchorSoql.trim() !== "" && (forPool || Object.keys(ticked).length > 0)}
        onCancel={onClose}
        onConfirm={() => void (forPool ? savePool() : exportIt())}
      />
    </DialogShell>
  );
}
