// The "Data pools" section of the Sales Data Overview: each pool with its size, a way into its data, and
// the ways on to the Data Pools tab and the assistant.
import { Database } from "lucide-react";
import { Link } from "wouter";
import { usePools } from "./hooks";
import { overviewLine } from "./model";

export function PoolsOverview({
  onManage,
  onOpen,
}: {
  onManage: () => void;
  /** Shows the Data Pools tab with this pool's viewer open. */
  onOpen: (poolId: string) => void;
}) {
  const pools = usePools();
  const list = pools.data ?? [];
  return (
    <section className="card overview-card" aria-label="Data pools">
      <div className="row-between">
        <h3>
          <Database size={15} aria-hidden="true" /> Data pools
        </h3>
        <span className="pools-overview-actions">
          <button type="button" className="link-btn small" onClick={onManage}>
            Manage
          </button>
          <Link href="/assistant" className="link-btn small">
            AI Assistant →
          </Link>
        </span>
      </div>
      {list.length === 0 ? (
        <p className="muted small">
          No data pools yet. Search your CRM and choose "Save as Data Pool" to create one.
        </p>
      ) : (
        <ul className="plain-list">
          {list.map((p) => (
            <li key={p.id}>
              <button type="button" className="list-row" onClick={() => onOpen(p.id)}>
                <span className="list-title">{p.name}</span>
                <span className="muted small">{overviewLine(p)}</span>
              </button>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
