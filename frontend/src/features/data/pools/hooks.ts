// Cached reads of the Data Pools tab (the pool list, a pool's tables, one page of a table), the listener
// that re-reads the list after a background sync, and the workbook export shared by cards and viewer.
import { keepPreviousData, useQuery, useQueryClient, type QueryClient } from "@tanstack/react-query";
import { useEffect, useState } from "react";
import { listen } from "../../../bridge";
import { savePath } from "../../../bridge/dialogs";
import {
  describeDataPool,
  exportDataPool,
  listDataPools,
  previewDataPoolTable,
  type DataPoolRow,
} from "../../../bridge/pools";
import { notify } from "../../../lib/notify";
import { reportFailure } from "../../../ui/failure";
import { exportFileName, exportReport, PAGE_SIZE } from "./model";
import { dropThreadCaches } from "../../assistant/threads";
import { refreshAfterPoolDelete } from "../../dashboard/hooks";
import { EXPORT_HISTORY_KEY } from "../hooks";

export const DATA_POOLS_KEY = ["data_pools"] as const;

export function usePools() {
  return useQuery({ queryKey: DATA_POOLS_KEY, queryFn: listDataPools });
}

export function usePoolSchema(poolId: string, enabled = true) {
  return useQuery({ queryKey: ["pool_schema", poolId], queryFn: () => describeDataPool(poolId), enabled });
}

/** One page of a table; the page before stays on screen while the next one loads. */
export function usePoolPage(poolId: string, table: string | null, page: number) {
  const offset = page * PAGE_SIZE;
  return useQuery({
    queryKey: ["pool_page", poolId, table, PAGE_SIZE, offset],
    queryFn: () => previewDataPoolTable(poolId, table ?? "", PAGE_SIZE, offset),
    enabled: table !== null,
    placeholderData: keepPreviousData,
  });
}

/**
 * A pool is gone (deleted here, or in another tab or window): the list is read again, and the dashboard
 * tiles and chats that went with it are dropped.
 */
export function dropPools(queryClient: QueryClient): void {
  void queryClient.invalidateQueries({ queryKey: DATA_POOLS_KEY });
  void refreshAfterPoolDelete(queryClient);
  void dropThreadCaches(queryClient);
}

/** While mounted, a pool synced in the background (auto-sync) re-reads the list. */
export function useSyncedListener(): void {
  const queryClient = useQueryClient();
  useEffect(
    () => listen("data_pool:synced", () => void queryClient.invalidateQueries({ queryKey: DATA_POOLS_KEY })),
    [queryClient],
  );
}

/** Asks where to write the pool's workbook, writes it and reports the rows; `exporting` while it runs. */
export function usePoolExport(): { exporting: boolean; exportPool: (pool: DataPoolRow) => Promise<void> } {
  const queryClient = useQueryClient();
  const [exporting, setExporting] = useState(false);
  const exportPool = async (pool: DataPoolRow) => {
    const path = await savePath({
      defaultPath: exportFileName(pool.name),
      filters: [{ name: "Excel workbook", extensions: ["xlsx"] }],
    });
    if (!path) return;
    setExporting(true);
    try {
      const answer = await exportDataPool(pool.id, path, true); // savePath asked before naming a file that exists
      const report = exportReport(answer.sheets, answer.path);
      if (report.tone === "warning") notify.warning(report.text);
      else notify.success(report.text);
      // The export is in the history now.
      void queryClient.invalidateQueries({ queryKey: EXPORT_HISTORY_KEY });
    } catch (err) {
      reportFailure("Couldn't export", err);
    } finally {
      setExporting(false);
    }
  };
  return { exporting, exportPool };
}
