// Cached reads of the Sales Data page. Object lists and describes stay fresh for 10 minutes per connection.
import { useQuery } from "@tanstack/react-query";
import { describeObject, listExportHistory, listSavedQueries, listSobjects } from "../../bridge/data";
import { connectionStore, type ConnectionRow } from "../../stores/frame";
import { useConnections } from "../connections/hooks";

const TEN_MINUTES = 10 * 60_000;

export interface Connection extends ConnectionRow {
  instance_url?: string | null;
  client_id?: string | null;
}

/** The shared connection list, as the frame's connection store holds it. */
export function useConnectionList(): Connection[] {
  useConnections();
  return connectionStore((s) => s.connections) as Connection[];
}

export function isUsable(c: ConnectionRow): boolean {
  return c.status === "connected" || c.status === "error";
}

export function useUsableConnections(): Connection[] {
  return useConnectionList().filter(isUsable);
}

export const SAVED_QUERIES_KEY = ["saved_queries"] as const;
/** Every page of the export history; a new export invalidates them all. */
export const EXPORT_HISTORY_KEY = ["export_history"] as const;

export function useSavedQueries(enabled = true) {
  return useQuery({ queryKey: SAVED_QUERIES_KEY, queryFn: () => listSavedQueries(null), enabled });
}

export function useSobjects(connectionId: string) {
  return useQuery({
    queryKey: ["sobjects", connectionId],
    queryFn: () => listSobjects(connectionId),
    enabled: connectionId !== "",
    staleTime: TEN_MINUTES,
  });
}

export function useDescribe(connectionId: string, objectName: string) {
  return useQuery({
    queryKey: ["describe", connectionId, objectName],
    queryFn: () => describeObject(connectionId, objectName),
    enabled: connectionId !== "" && objectName !== "",
    staleTime: TEN_MINUTES,
  });
}

export function useExportHistory(limit: number) {
  return useQuery({ queryKey: [...EXPORT_HISTORY_KEY, limit], queryFn: () => listExportHistory(limit) });
}
