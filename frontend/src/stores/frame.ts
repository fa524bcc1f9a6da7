// Stores of the frame: the shared connection list and the progress of a running enrichment.
import { create } from "zustand";

export interface ConnectionRow {
  id: string;
  name: string;
  status: string;
  [field: string]: unknown;
}

interface ConnectionState {
  connections: ConnectionRow[];
  setConnections(list: ConnectionRow[]): void;
  upsertConnection(row: ConnectionRow): void;
  removeConnection(id: string): void;
}

export const connectionStore = create<ConnectionState>((set) => ({
  connections: [],
  setConnections: (list) => set({ connections: list }),
  upsertConnection: (row) =>
    set((s) =>
      s.connections.some((c) => c.id === row.id)
        ? { connections: s.connections.map((c) => (c.id === row.id ? row : c)) }
        : { connections: [...s.connections, row] },
    ),
  removeConnection: (id) => set((s) => ({ connections: s.connections.filter((c) => c.id !== id) })),
}));

export interface EnrichmentScope {
  connectionId: string;
  objectName: string;
  targetField: string;
}

interface EnrichmentState {
  running: boolean;
  scope: EnrichmentScope | null;
  crawl: { crawled: number; total: number };
  progress: { done: number; total: number };
  summary: unknown;
  completedAt: number;
  start(scope: EnrichmentScope): void;
  setTotal(total: number): void;
  setCrawl(crawled: number, total: number): void;
  setProgress(done: number, total: number): void;
  finish(summary: unknown): void;
  fail(): void;
}

export const enrichmentProgressStore = create<EnrichmentState>((set) => ({
  running: false,
  scope: null,
  crawl: { crawled: 0, total: 0 },
  progress: { done: 0, total: 0 },
  summary: null,
  completedAt: 0,
  start: (scope) =>
    set({
      running: true,
      scope,
      summary: null,
      crawl: { crawled: 0, total: 0 },
      progress: { done: 0, total: 0 },
    }),
  setTotal: (total) => set((s) => ({ crawl: { ...s.crawl, total }, progress: { ...s.progress, total } })),
  setCrawl: (crawled, total) => set({ crawl: { crawled, total } }),
  setProgress: (done, total) => set({ progress: { done, total } }),
  finish: (summary) => set({ running: false, summary, completedAt: Date.now() }),
  fail: () => set({ running: false }),
}));
