// The History tab of Sales Data: every recorded export and update run on one timeline, filtered by kind
// and by org.
import { useQuery } from "@tanstack/react-query";
import { AlertTriangle, Check, FileSpreadsheet, Loader2, Upload, X } from "lucide-react";
import { useState } from "react";
import { listSyncHistory, listUnsettledSyncs } from "../../bridge/sync";
import { ConnectionSelect } from "../../ui/ConnectionSelect";
import { useConnectionList, useExportHistory } from "./hooks";
import { relativeTime } from "./model";
import {
  filterTimeline,
  kindCounts,
  localTimeText,
  mergeTimeline,
  sourceName,
  writtenText,
  type KindFilter,
  type TimelineEntry,
} from "./history-model";
import { formatCount } from "./results-model";
import { lookText, UnsettledRun } from "./UnsettledRun";

const LIMIT = 200;

function useSyncHistory() {
  return useQuery({
    queryKey: ["sync_history", LIMIT],
    queryFn: () => listSyncHistory(LIMIT),
  });
}

function useUnsettledSyncs() {
  return useQuery({ queryKey: ["unsettled_syncs"], queryFn: listUnsettledSyncs });
}

function StatusBadge({ status }: { status: string }) {
  const known: Record<string, { tone: string; icon: React.ReactNode }> = {
    success: { tone: "success", icon: <Check size={12} aria-hidden="true" /> },
    partial: { tone: "warning", icon: <AlertTriangle size={12} aria-hidden="true" /> },
    failed: { tone: "danger", icon: <X size={12} aria-hidden="true" /> },
    running: { tone: "muted", icon: <Loader2 size={12} className="spin" aria-hidden="true" /> },
    // Cut short: the counts are what Salesforce confirmed before the app closed.
    interrupted: { tone: "warning", icon: <AlertTriangle size={12} aria-hidden="true" /> },
  };
  const look = known[status] ?? { tone: "muted", icon: null };
  return (
    <span className={`badge badge-${look.tone}`}>
      {look.icon}
      {status}
    </span>
  );
}

function EntryRow({
  item,
  names,
  unsettled,
}: {
  item: TimelineEntry;
  names: Map<string, string>;
  unsettled: Map<string, number>;
}) {
  const org = item.entry.connection_id ? names.get(item.entry.connection_id) : undefined;
  let body: React.ReactNode;
  if (item.kind === "export") {
    const e = item.entry;
    body = (
      <>
        <div className="hist-title">
          <span className="hist-path" title={e.file_path}>
            {e.file_path}
          </span>
          <span className="badge">{e.format.toUpperCase()}</span>
        </div>
        <div className="muted small">
          Export
          {e.record_count !== null ? ` · ${formatCount(e.record_count)} records` : ""}
          {org ? ` · from ${org}` : ""}
        </div>
      </>
    );
  } else {
    const u = item.entry;
    const written = writtenText(u.records_inserted, u.records_modified, formatCount);
    body = (
      <>
        <div className="hist-title">
          <span>{u.object_name} update</span>
          <StatusBadge status={u.status} />
        </div>
        <div className="muted small">
          Update
          {written !== "" ? ` · ${written}` : ""}
          {org ? ` · to ${org}` : ""}
          {u.source_file_path ? ` · from ${sourceName(u.source_file_path)}` : ""}
        </div>
        {u.error_summary ? <div className="text-destructive small">{u.error_summary}</div> : null}
        {u.last_look ? (
          <div className="muted small">{lookText(u.last_look, relativeTime(u.last_look.looked_at))}</div>
        ) : null}
        {unsettled.has(u.id) ? <UnsettledRun syncId={u.id} notConfirmed={unsettled.get(u.id)!} /> : null}
      </>
    );
  }
  return (
    <li className="hist-row">
      <span className={`hist-icon ${item.kind}`}>
        {item.kind === "export" ? (
          <FileSpreadsheet size={16} aria-hidden="true" />
        ) : (
          <Upload size={16} aria-hidden="true" />
        )}
      </span>
      <div className="hist-body">{body}</div>
      <time className="muted small hist-time" title={localTimeText(item.time)}>
        {relativeTime(item.time)}
      </time>
    </li>
  );
}

/** Every recorded export and update run on one timeline; a run with rows still not confirmed offers to settle them. */
export function History() {
  const exports = useExportHistory(LIMIT);
  const updates = useSyncHistory();
  const unsettledRuns = useUnsettledSyncs();
  const unsettled = new Map((unsettledRuns.data ?? []).map((u) => [u.sync_id, u.not_confirmed]));
  const connections = useConnectionList();
  const [kind, setKind] = useState<KindFilter>("all");
  const [org, setOrg] = useState("all");
  const timeline = mergeTimeline(exports.data ?? [], updates.data ?? []);
  const shown = filterTimeline(timeline, kind, org);
  const counts = kindCounts(timeline);
  const names = new Map(connections.map((c) => [c.id, c.name]));
  const loading = exports.isLoading || updates.isLoading;
  const pills: { id: KindFilter; label: string; n: number }[] = [
    { id: "all", label: "All", n: counts.all },
    { id: "exports", label: "Exports", n: counts.exports },
    { id: "updates", label: "Updates", n: counts.updates },
  ];
  return (
    <div className="history">
      <div className="filter-bar">
        <div className="pills" role="group" aria-label="Kind">
          {pills.map((p) => (
            <button
              key={p.id}
              type="button"
              className={`pill${kind === p.id ? " on" : ""}`}
              aria-pressed={kind === p.id}
              onClick={() => setKind(p.id)}
            >
              {p.label} <span className="pill-count">{formatCount(p.n)}</span>
            </button>
          ))}
        </div>
        {connections.length > 1 ? (
          <label className="inline-field">
            <span className="muted">Org</span>
            <ConnectionSelect connections={connections} value={org} onChoose={setOrg} allLabel="All orgs" />
          </label>
        ) : null}
      </div>
      {loading && timeline.length === 0 ? (
        <div className="results-empty muted">
          <Loader2 size={18} className="spin" aria-label="Loading" />
        </div>
      ) : timeline.length === 0 ? (
        <div className="empty-state card">
          <strong>Nothing here yet</strong>
          <span className="muted">Every export you save and every update you apply will show up here.</span>
        </div>
      ) : shown.length === 0 ? (
        <div className="empty-state card">
          <strong>No entries match your filters</strong>
          <span className="muted">Try switching filters above.</span>
        </div>
      ) : (
        <ul className="card hist-list">
          {shown.map((item) => (
            <EntryRow key={`${item.kind}:${item.entry.id}`} item={item} names={names} unsettled={unsettled} />
          ))}
        </ul>
      )}
    </div>
  );
}
