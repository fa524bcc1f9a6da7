// The connection list and the hooks through which every screen changes connections. Each reports its
// outcome with a plain toast and, after a success, refreshes the shared list.
import { useMutation, useQuery, useQueryClient, type QueryClient } from "@tanstack/react-query";
import { useEffect, useRef, useState } from "react";
import { create } from "zustand";
import {
  cancelOauth,
  createConnection,
  deleteConnection,
  disconnect,
  getOrgStats,
  listConnections,
  seedDemoConnection,
  startSalesforceOauth,
  testConnection,
  updateConnection,
  type ConnectionRecord,
} from "../../bridge/commands";
import { isBrowserMode, listen } from "../../bridge";
import { openInNewTab } from "../../bridge/shell";
import { errorText } from "../../lib/errors";
import { notify } from "../../lib/notify";
import { connectionStore, type ConnectionRow } from "../../stores/frame";
import { dropThreadCaches } from "../assistant/threads";
import { refreshAfterPoolDelete } from "../dashboard/hooks";
import { forgetLiveSheetOf } from "../live/hooks";
import { deletedMessage, seedReport } from "./model";

export const CONNECTIONS_KEY = ["connections"] as const;

/** Marks the connection list stale, so the store reloads it and a lapsed connection shows its error. */
export function refreshConnections(queryClient: QueryClient): void {
  void queryClient.invalidateQueries({ queryKey: CONNECTIONS_KEY });
}

function asRow(record: ConnectionRecord): ConnectionRow {
  return record as unknown as ConnectionRow;
}

/** The list every screen reads; each successful fetch goes to `connectionStore` first. */
export function useConnections() {
  return useQuery({
    queryKey: CONNECTIONS_KEY,
    queryFn: async () => {
      const list = await listConnections();
      connectionStore.getState().setConnections(list.map(asRow));
      return list;
    },
  });
}

function useRefreshConnections() {
  const queryClient = useQueryClient();
  return () => void queryClient.invalidateQueries({ queryKey: CONNECTIONS_KEY });
}

export function useCreateConnection() {
  const refresh = useRefreshConnections();
  return useMutation({
    mutationFn: (v: { name: string; instanceUrl: string; clientId: string }) =>
      createConnection(v.name, v.instanceUrl, v.clientId),
    onSuccess: (row) => {
      connectionStore.getState().upsertConnection(asRow(row));
      notify.success(`Connection "${row.name}" created`);
      refresh();
    },
    onError: (err) => notify.error(`Failed to create connection: ${errorText(err)}`),
  });
}

export function useUpdateConnection() {
  const refresh = useRefreshConnections();
  return useMutation({
    mutationFn: (v: { id: string; name: string; instanceUrl: string; clientId: string }) =>
      updateConnection(v.id, { name: v.name, instanceUrl: v.instanceUrl, clientId: v.clientId }),
    onSuccess: (row) => {
      connectionStore.getState().upsertConnection(asRow(row));
      notify.success(`Connection "${row.name}" updated`);
      refresh();
    },
    onError: (err) => notify.error(`Failed to update connection: ${errorText(err)}`),
  });
}

/**
 * A connection is gone (deleted here, or in another tab or window): the page forgets it and what went with
 * it. Its saved queries, histories and pools went with it, and with the pools their chats and dashboard
 * tiles; a live sheet pulled from it no longer has an org to compare with.
 */
export function dropConnection(id: string, queryClient: QueryClient): void {
  connectionStore.getState().removeConnection(id);
  refreshConnections(queryClient);
  for (const key of ["saved_queries", "export_history", "sync_history", "data_pools"])
    void queryClient.invalidateQueries({ queryKey: [key] });
  void refreshAfterPoolDelete(queryClient);
  void dropThreadCaches(queryClient);
  forgetLiveSheetOf(id, queryClient);
}

export function useDeleteConnection() {
  const queryClient = useQueryClient();
  const refresh = useRefreshConnections();
  return useMutation({
    mutationFn: (id: string) => deleteConnection(id),
    onSuccess: (_null, id) => {
      const name = connectionStore.getState().connections.find((c) => c.id === id)?.name ?? null;
      dropConnection(id, queryClient);
      notify.success(deletedMessage(id, name));
      refresh();
    },
    onError: (err) => notify.error(`Failed to delete connection: ${errorText(err)}`),
  });
}

export function useSeedDemo() {
  const queryClient = useQueryClient();
  const refresh = useRefreshConnections();
  return useMutation({
    mutationFn: () => seedDemoConnection(),
    onSuccess: ({ sample_pools, ...row }) => {
      connectionStore.getState().upsertConnection(asRow(row));
      void queryClient.invalidateQueries({ queryKey: ["data_pools"] });
      const report = seedReport(sample_pools);
      if (report.tone === "success") notify.success(report.text);
      else notify.warning(report.text, 12_000);
      refresh();
    },
    onError: (err) => notify.error(`Failed to load sample data: ${errorText(err)}`),
  });
}

export function useStartSignIn() {
  const refresh = useRefreshConnections();
  return useMutation({
    mutationFn: (v: { connectionId: string; instanceUrl: string; clientId: string }) =>
      startSalesforceOauth(v.connectionId, v.instanceUrl, v.clientId),
    onSuccess: (name) => {
      notify.success(`Authenticated as ${name}`);
      refresh();
    },
    onError: (err) => notify.error(`Authentication failed: ${errorText(err)}`),
  });
}

export function useTestConnection() {
  const refresh = useRefreshConnections();
  return useMutation({
    mutationFn: (connectionId: string) => testConnection(connectionId),
    onSuccess: (result) => {
      if (result.success) notify.success("Connection test passed");
      else notify.error(`Connection test failed: ${result.message}`);
      refresh();
    },
    onError: (err) => notify.error(`Test failed: ${errorText(err)}`),
  });
}

export function useDisconnect() {
  const refresh = useRefreshConnections();
  return useMutation({
    mutationFn: (connectionId: string) => disconnect(connectionId),
    onSuccess: () => {
      notify.success("Disconnected");
      refresh();
    },
    onError: (err) => notify.error(`Disconnect failed: ${errorText(err)}`),
  });
}

export function useOrgStats(connectionId: string | null | undefined) {
  return useQuery({
    queryKey: ["org_stats", connectionId],
    queryFn: () => getOrgStats(connectionId as string),
    enabled: !!connectionId,
    staleTime: 300_000,
    gcTime: 1_800_000,
    retry: false,
  });
}

/** Ends a waiting sign-in; the back end then answers it with "Authentication cancelled". */
export function cancelSignIn(): Promise<void> {
  return cancelOauth().then(
    () => undefined,
    () => undefined,
  );
}

interface ConnectionFormState {
  connectionFormOpen: boolean;
  editingConnectionId: string | null;
  openConnectionForm(id?: string): void;
  closeConnectionForm(): void;
}

export const connectionFormStore = create<ConnectionFormState>((set) => ({
  connectionFormOpen: false,
  editingConnectionId: null,
  openConnectionForm: (id) => set({ connectionFormOpen: true, editingConnectionId: id ?? null }),
  closeConnectionForm: () => set({ connectionFormOpen: false, editingConnectionId: null }),
}));

/**
 * The sign-in address the back end announced ("oauth_url_ready") for this caller's pending sign-in. Every
 * caller listens, but only one whose sign-in is pending keeps the address; it is dropped when that ends.
 * In browser mode the page opens it in a new tab itself; `blocked` says the browser refused that tab.
 */
export function useSignInAddress(pending: boolean): { address: string | null; blocked: boolean } {
  const [address, setAddress] = useState<string | null>(null);
  const [blocked, setBlocked] = useState(false);
  const pendingRef = useRef(pending);
  pendingRef.current = pending;
  useEffect(
    () =>
      listen<unknown>("oauth_url_ready", (url) => {
        if (!pendingRef.current || typeof url !== "string") return;
        setAddress(url);
        setBlocked(isBrowserMode() && !openInNewTab(url));
      }),
    [],
  );
  useEffect(() => {
    if (!pending) {
      setAddress(null);
      setBlocked(false);
    }
  }, [pending]);
  return pending ? { address, blocked } : { address: null, blocked: false };
}
