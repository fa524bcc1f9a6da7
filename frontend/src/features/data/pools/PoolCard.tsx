// One pool on the Data Pools tab: its size, the way into its data, export, the assistant, rename and
// delete; then how long ago it was synced, its auto-sync interval and "Sync now".
import { useQueryClient } from "@tanstack/react-query";
import { Database, Eye, Pencil, RefreshCw, Sparkles, Trash2 } from "lucide-react";
import { useState } from "react";
import { useLocation } from "wouter";
import { renameDataPool, setDataPoolAutoSync, syncDataPool, type DataPoolRow } from "../../../bridge/pools";
import { notify } from "../../../lib/notify";
import { reportFailure } from "../../../ui/failure";
import { IconButton } from "../../../ui/IconButton";
import { NameField } from "../../../ui/NameField";
import { ExportPoolButton } from "./ExportPoolButton";
import { DATA_POOLS_KEY } from "./hooks";
import { AUTO_SYNC_CHOICES, renamedTo, sizeLine, syncedLine, syncedNotice } from "./model";

export function PoolCard({
  pool,
  nowMs,
  onView,
  onDelete,
}: {
  pool: DataPoolRow;
  nowMs: number;
  onView: () => void;
  onDelete: () => void;
}) {
  const queryClient = useQueryClient();
  const [, navigate] = useLocation();
  const [editing, setEditing] = useState(false);
  const [syncing, setSyncing] = useState(false);
  const refresh = () => queryClient.invalidateQueries({ queryKey: DATA_POOLS_KEY });

  // Escape gives null: the old name stays, as it does for a blank or unchanged text.
  const finishRename = async (edited: string | null) => {
    setEditing(false);
    const name = edited === null ? null : renamedTo(edited, pool.name);
    if (name === null) return;
    try {
      await renameDataPool(pool.id, name);
    } catch (err) {
      reportFailure("Couldn't rename pool", err);
    }
    await refresh();
  };

  const changeAutoSync = async (minutes: number) => {
    try {
      await setDataPoolAutoSync(pool.id, minutes);
    } catch (err) {
      reportFailure("Couldn't update auto-sync", err);
    }
    await refresh();
  };

  const syncNow = async () => {
    setSyncing(true);
    try {
      const synced = await syncDataPool(pool.id);
      notify.success(syncedNotice(synced));
    } catch (err) {
      reportFailure("Couldn't sync pool", err);
    } finally {
      setSyncing(false);
    }
    await refresh();
  };

  return (
    <article className="card pool-card" aria-label={pool.name}>
      <div className="pool-head">
        <span className="pool-icon">
          <Database size={16} aria-hidden="true" />
        </span>
        <div className="pool-title">
          {editing ? (
            <NameField
              name={pool.name}
              label="Pool name"
              className="input input-sm pool-name-input"
              onDone={(edited) => void finishRename(edited)}
            />
          ) : (
            <strong className="pool-card-name">{pool.name}</strong>
          )}
          <span className="badge badge-success">Live</span>
          <span className="muted small">{sizeLine(pool)}</span>
        </div>
        <div className="pool-actions">
          <button type="button" className="btn btn-sm" onClick={onView}>
            <Eye size={14} aria-hidden="true" />
            View data
          </button>
          <ExportPoolButton pool={pool} />
          <IconButton
            icon={Sparkles}
            size={15}
            label="Open in the AI Assistant"
            onClick={() => navigate(`/assistant?pool=${encodeURIComponent(pool.id)}`)}
          />
          <IconButton icon={Pencil} size={15} label="Rename pool" onClick={() => setEditing(true)} />
          <IconButton
            icon={Trash2}
            size={15}
            label="Delete pool"
            className="icon-btn icon-btn-danger"
            onClick={onDelete}
          />
        </div>
      </div>
      <div className="pool-sync">
        <span className="muted small">{syncedLine(pool, nowMs)}</span>
        <label className="inline-field">
          Auto-sync:
          <select
            className="select select-sm"
            value={pool.auto_sync_minutes}
            onChange={(ev) => void changeAutoSync(Number(ev.target.value))}
          >
            {/* An interval set elsewhere stays shown until the user picks one of the choices. */}
            {AUTO_SYNC_CHOICES.some((c) => c.minutes === pool.auto_sync_minutes) ? null : (
              <option value={pool.auto_sync_minutes}>{pool.auto_sync_minutes} min</option>
            )}
            {AUTO_SYNC_CHOICES.map((c) => (
              <option key={c.minutes} value={c.minutes}>
                {c.label}
              </option>
            ))}
          </select>
        </label>
        <button
          type="button"
          className="btn btn-sm"
          title="Refresh from Salesforce now"
          disabled={syncing}
          onClick={() => void syncNow()}
        >
          <RefreshCw size={14} className={syncing ? "spin" : undefined} aria-hidden="true" />
          {syncing ? "Syncing…" : "Sync now"}
        </button>
      </div>
    </article>
  );
}
