// The Data Pools tab of the Sales Data page: every pool as a card, the viewer of the pool being looked
// at, and the question a delete asks when the pool feeds dashboard tiles or conversations.
import { useQueryClient } from "@tanstack/react-query";
import { useEffect, useRef, useState } from "react";
import { dashboardTilesForPool, deleteDataPool, type DataPoolRow } from "../../../bridge/pools";
import { ConfirmDialog } from "../../../ui/ConfirmDialog";
import { reportFailure } from "../../../ui/failure";
import { freshThreads } from "../../assistant/threads";
import { Sentence } from "../../dashboard/Sentence";
import { DATA_POOLS_KEY, dropPools, usePools, useSyncedListener } from "./hooks";
import { deleteQuestion, type DeleteQuestion, threadsNamingPool } from "./model";
import { PoolCard } from "./PoolCard";
import { PoolViewer } from "./PoolViewer";

const MINUTE_MS = 60_000;

/** The clock the ages read, moved on every minute so "Synced 5m ago" does not go stale on screen. */
function useMinuteClock(): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), MINUTE_MS);
    return () => clearInterval(timer);
  }, []);
  return now;
}

export function PoolsTab({
  openPoolId = null,
  onOpened,
}: {
  /** A pool to open in the viewer as soon as the list holds it (the Overview asked for it). */
  openPoolId?: string | null;
  onOpened?: () => void;
}) {
  const queryClient = useQueryClient();
  const pools = usePools();
  const list = pools.data ?? [];
  const nowMs = useMinuteClock();
  const [viewing, setViewing] = useState<string | null>(null);
  const [pending, setPending] = useState<{ pool: DataPoolRow; question: DeleteQuestion } | null>(null);
  const [deleting, setDeleting] = useState(false);
  useSyncedListener();

  useEffect(() => {
    if (openPoolId === null || !pools.data?.some((p) => p.id === openPoolId)) return;
    setViewing(openPoolId);
    onOpened?.();
  }, [openPoolId, pools.data, onOpened]);

  const remove = async (pool: DataPoolRow) => {
    try {
      await deleteDataPool(pool.id);
      if (viewing === pool.id) setViewing(null);
      dropPools(queryClient);
    } catch (err) {
      reportFailure("Couldn't delete pool", err);
    }
    await queryClient.invalidateQueries({ queryKey: DATA_POOLS_KEY });
  };

  const startDelete = async (pool: DataPoolRow) => {
    const [tiles, conversations] = await Promise.all([
      dashboardTilesForPool(pool.id).catch(() => null),
      freshThreads(queryClient)
        .then((threads) => threadsNamingPool(threads, pool.id))
        .catch(() => null),
    ]);
    setPending({ pool, question: deleteQuestion(pool.name, { tiles, conversations }) });
  };

  const confirmDelete = async () => {
    if (!pending) return;
    setDeleting(true);
    await remove(pending.pool);
    setDeleting(false);
    setPending(null);
  };

  const viewed = list.find((p) => p.id === viewing);
  // The pool on screen as last seen, so a viewer whose pool was deleted elsewhere can still name it.
  const lastViewed = useRef<DataPoolRow | null>(null);
  if (viewed) lastViewed.current = viewed;
  const gone = viewing !== null && !!pools.data && !viewed && lastViewed.current?.id === viewing;
  return (
    <div className="pools-tab">
      <header className="pools-head">
        <h2>Data pools</h2>
        <p className="muted">Take a deep dive into your data.</p>
      </header>
      {pools.data && list.length === 0 ? (
        <div className="card empty-state muted">
          <p>
            No data pools yet. Run a query in <strong>Search CRM</strong> and choose{" "}
            <strong>Save as Data Pool</strong>.
          </p>
        </div>
      ) : null}
      <div className="pool-list">
        {list.map((pool) => (
          <PoolCard
            key={pool.id}
            pool={pool}
            nowMs={nowMs}
            onView={() => setViewing(pool.id)}
            onDelete={() => void startDelete(pool)}
          />
        ))}
      </div>
      {viewed ? <PoolViewer key={viewed.id} pool={viewed} onClose={() => setViewing(null)} /> : null}
      {gone && lastViewed.current ? (
        <PoolViewer key={viewing} pool={lastViewed.current} gone onClose={() => setViewing(null)} />
      ) : null}
      {pending ? (
        <ConfirmDialog
          title={pending.question.title}
          description={<Sentence parts={pending.question.parts} />}
          confirmLabel={pending.question.confirm}
          busy={deleting}
          onCancel={() => setPending(null)}
          onConfirm={() => void confirmDelete()}
        />
      ) : null}
    </div>
  );
}
