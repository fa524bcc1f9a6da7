// The live sheets' shared state: the office's status in the result cache, the active sheet with the moment
// it was last set, and what the frame does with them (the sidebar entry, the live colour scheme, clearing a
// sheet whose workbook is gone).
import { useQuery, useQueryClient, type QueryClient } from "@tanstack/react-query";
import { useEffect } from "react";
import { create } from "zustand";
import { excelLiveStatus, type LiveStatus } from "../../bridge/live";
import type { LiveSheet } from "../../stores/defaults";
import { liveSheetStore } from "../../stores/prefs";
import { activeSheetState, findActiveLink, type ActiveSheetState } from "./model";

export const LIVE_STATUS_KEY = ["excel_live_status"] as const;
export const LIVE_REVIEW_KEY = ["excel_live_diff"] as const;

/** When the active sheet last changed; a status fetched before then does not judge it. */
const activeMoment = create<{ at: number }>(() => ({ at: 0 }));
liveSheetStore.subscribe((s, before) => {
  if (s.active !== before.active) activeMoment.setState({ at: Date.now() });
});

export function setActiveSheet(value: LiveSheet | null): void {
  liveSheetStore.getState().setActive(value);
}

export function useActiveSheet(): LiveSheet | null {
  return liveSheetStore((s) => s.active);
}

/** A status on screen is never older than this; a screen shown later fetches one that is. */
export const LIVE_STATUS_MAX_AGE_MS = 30_000;

/**
 * The office's status, fetched again whenever the window gets the focus or the page becomes visible
 * again (however fresh it is: the user was most likely just in Calc), and while shown once it is older
 * than LIVE_STATUS_MAX_AGE_MS. A failed fetch is not retried. Several users of the status share one
 * fetch: a fetch already running is joined, not started again.
 */
export function useLiveStatus(enabled = true) {
  const queryClient = useQueryClient();
  useEffect(() => {
    if (!enabled) return;
    const refresh = () => {
      if (document.visibilityState === "hidden") return;
      void queryClient.refetchQueries(
        { queryKey: LIVE_STATUS_KEY, type: "active" },
        { cancelRefetch: false },
      );
    };
    window.addEventListener("focus", refresh);
    document.addEventListener("visibilitychange", refresh);
    return () => {
      window.removeEventListener("focus", refresh);
      document.removeEventListener("visibilitychange", refresh);
    };
  }, [enabled, queryClient]);
  return useQuery({
    queryKey: LIVE_STATUS_KEY,
    queryFn: excelLiveStatus,
    enabled,
    retry: false,
    staleTime: LIVE_STATUS_MAX_AGE_MS,
    refetchInterval: LIVE_STATUS_MAX_AGE_MS,
    refetchOnWindowFocus: false,
  });
}

export function refetchLiveStatus(queryClient: QueryClient): void {
  void queryClient.invalidateQueries({ queryKey: LIVE_STATUS_KEY });
}

/**
 * After a connection was deleted: the active sheet goes when it was pulled from that connection (it has
 * no org left to be reviewed against), and the status is fetched again.
 */
export function forgetLiveSheetOf(connectionId: string, queryClient: QueryClient): void {
  const status = queryClient.getQueryData<LiveStatus>(LIVE_STATUS_KEY);
  const link = findActiveLink(status, liveSheetStore.getState().active);
  if (link?.connection_id === connectionId) setActiveSheet(null);
  refetchLiveStatus(queryClient);
}

/** Every cached review goes stale, so a panel on screen fetches again. */
export function markReviewsOutdated(queryClient: QueryClient): void {
  void queryClient.invalidateQueries({ queryKey: LIVE_REVIEW_KEY });
}

/**
 * The active sheet judged against the status; a lost sheet whose workbook is not saved is cleared at once.
 * `always` fetches even without an active sheet (the screen itself).
 */
export function useActiveLink(always = false): ActiveSheetState & {
  status: ReturnType<typeof useLiveStatus>;
  active: LiveSheet | null;
} {
  const active = useActiveSheet();
  const setAt = activeMoment((s) => s.at);
  const status = useLiveStatus(always || active !== null);
  const state = activeSheetState(
    status.data,
    active,
    { updatedAt: status.dataUpdatedAt, fetching: status.isFetching, failed: status.isError },
    setAt,
  );
  useEffect(() => {
    if (state.clear) setActiveSheet(null);
  }, [state.clear]);
  return { ...state, status, active };
}

/** The whole application wears the live colours while the active sheet is found. */
export function useLiveColours(found: boolean): void {
  useEffect(() => {
    document.documentElement.classList.toggle("live-mode", found);
  }, [found]);
}
