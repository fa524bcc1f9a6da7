// Cached reads of the dashboard (the saved document, its evaluation, the pools' fields) and the refresh
// that makes the widget recompute after a save or a pool delete.
import { useQuery, type QueryClient } from "@tanstack/react-query";
import { evaluateDashboard, getDashboardConfig, listDashboardFields } from "../../bridge/dashboard";

export const DASHBOARD_CONFIG_KEY = ["dashboard_config"] as const;
export const DASHBOARD_VALUES_KEY = ["dashboard_values"] as const;
export const DASHBOARD_FIELDS_KEY = ["dashboard_fields"] as const;

/** An evaluation runs one query per metric, so a fresh answer is reused for a minute. */
export const VALUES_FRESH_MS = 60_000;

export function useDashboardConfig() {
  return useQuery({ queryKey: DASHBOARD_CONFIG_KEY, queryFn: getDashboardConfig });
}

export function useDashboardValues() {
  return useQuery({ queryKey: DASHBOARD_VALUES_KEY, queryFn: evaluateDashboard, staleTime: VALUES_FRESH_MS });
}

export function useDashboardFields() {
  return useQuery({ queryKey: DASHBOARD_FIELDS_KEY, queryFn: listDashboardFields });
}

/** Marks the document and its figures stale, so whatever shows them asks again. */
export function refreshDashboard(queryClient: QueryClient): Promise<void> {
  return Promise.all([
    queryClient.invalidateQueries({ queryKey: DASHBOARD_CONFIG_KEY }),
    queryClient.invalidateQueries({ queryKey: DASHBOARD_VALUES_KEY }),
  ]).then(() => undefined);
}

/**
 * After a pool is deleted: its tiles are gone from the document and its tables from the editor's choices.
 * The cached figures are dropped rather than marked stale, so the Overview never shows the deleted pool's
 * tiles while it asks again.
 */
export function refreshAfterPoolDelete(queryClient: QueryClient): Promise<void> {
  return Promise.all([
    queryClient.resetQueries({ queryKey: DASHBOARD_CONFIG_KEY }),
    queryClient.resetQueries({ queryKey: DASHBOARD_VALUES_KEY }),
    queryClient.invalidateQueries({ queryKey: DASHBOARD_FIELDS_KEY }),
  ]).then(() => undefined);
}
