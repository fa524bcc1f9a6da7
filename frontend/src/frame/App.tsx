// The application frame: sidebar, routes to every screen, notifications, the command palette and the
// listeners for back-end events (a lapsed session, a removal, enrichment progress) that any screen may need.
import { QueryClientProvider, useQueryClient, type QueryClient } from "@tanstack/react-query";
import { useCallback, useEffect, useState } from "react";
import { Toaster } from "sonner";
import { Redirect, Route, Router, Switch } from "wouter";
import { listen } from "../bridge";
import { Assistant } from "../features/assistant/Assistant";
import { DemoBanner } from "../features/connections/Banners";
import { dropConnection, refreshConnections, useConnections } from "../features/connections/hooks";
import { dropPools } from "../features/data/pools/hooks";
import { SalesData } from "../features/data/SalesData";
import { LiveScreen } from "../features/live/LiveScreen";
import { Manage } from "../features/manage/Manage";
import { UpdateCrm } from "../features/update/UpdateCrm";
import { TOAST_DURATION_MS, VISIBLE_TOASTS, notify } from "../lib/notify";
import { Dashboard } from "../screens/Dashboard";
import { counted } from "../ui/plural";
import { Settings } from "../settings/Settings";
import { enrichmentProgressStore } from "../stores/frame";
import { themeStore } from "../stores/prefs";
import { CommandPalette, usePaletteHotkey } from "./CommandPalette";
import { ErrorBoundary } from "./ErrorBoundary";
import { useHashPath, useHashSearch } from "./hash-location";
import { PageDialogHost } from "./PageDialogHost";
import { Sidebar } from "./Sidebar";

/** A lapsed session reported by the back end refreshes the connection list. */
function useConnectionExpiryListener() {
  const queryClient = useQueryClient();
  useEffect(() => listen("connection:expired", () => refreshConnections(queryClient)), [queryClient]);
}

/**
 * What any page deleted (a connection with its data, a pool) leaves every page open on the app: the event
 * reaches each tab, so one that did not ask stops showing it too.
 */
function useRemovalListeners() {
  const queryClient = useQueryClient();
  useEffect(() => {
    const stops = [
      listen<unknown>("connection:deleted", (id) => {
        if (typeof id === "string") dropConnection(id, queryClient);
      }),
      listen("data_pool:deleted", () => dropPools(queryClient)),
    ];
    return () => {
      for (const stop of stops) stop();
    };
  }, [queryClient]);
}

function count(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) ? value : 0;
}

function useEnrichmentEvents() {
  useEffect(() => {
    const store = enrichmentProgressStore.getState;
    const stops = [
      listen<{ crawled?: number; total?: number }>("enrichment:crawl", (p) =>
        store().setCrawl(count(p?.crawled), count(p?.total)),
      ),
      listen<{ done?: number; total?: number }>("enrichment:progress", (p) =>
        store().setProgress(count(p?.done), count(p?.total)),
      ),
      listen<{ proposed?: number; total?: number }>("enrichment:done", (summary) => {
        store().finish(summary);
        // A run without candidates ends at once; the Enrich tab has already said so.
        if (count(summary?.total) === 0) return;
        const n = count(summary?.proposed);
        notify.success(`Enrichment finished: ${counted(n, "proposal")} to review.`);
      }),
      listen("enrichment:error", (payload) => {
        store().fail();
        notify.error(typeof payload === "string" ? payload : "Enrichment failed.");
      }),
    ];
    return () => {
      for (const stop of stops) stop();
    };
  }, []);
}

function Root() {
  const [paletteOpen, setPaletteOpen] = useState(false);
  const toggle = useCallback(() => setPaletteOpen((o) => !o), []);
  usePaletteHotkey(toggle);
  useConnections();
  useConnectionExpiryListener();
  useRemovalListeners();
  useEnrichmentEvents();
  return (
    <div className="app">
      <Sidebar />
      <main className="main">
        <DemoBanner />
        <div className="content">
          <Switch>
            <Route path="/">
              <Redirect to="/dashboard" replace />
            </Route>
            <Route path="/dashboard" component={Dashboard} />
            <Route path="/data" component={SalesData} />
            <Route path="/update" component={UpdateCrm} />
            <Route path="/live" component={LiveScreen} />
            <Route path="/manage" component={Manage} />
            <Route path="/assistant" component={Assistant} />
            <Route path="/settings" component={Settings} />
            <Route>
              <div className="not-found">Not Found</div>
            </Route>
          </Switch>
        </div>
      </main>
      <CommandPalette open={paletteOpen} onOpenChange={setPaletteOpen} />
      <PageDialogHost />
    </div>
  );
}

export function App({ queryClient }: { queryClient: QueryClient }) {
  const theme = themeStore((s) => s.choice);
  return (
    <ErrorBoundary>
      <QueryClientProvider client={queryClient}>
        <Toaster
          position="bottom-right"
          visibleToasts={VISIBLE_TOASTS}
          duration={TOAST_DURATION_MS}
          richColors
          closeButton
          theme={theme}
        />
        <Router hook={useHashPath} searchHook={useHashSearch} hrefs={useHashPath.hrefs}>
          <Root />
        </Router>
      </QueryClientProvider>
    </ErrorBoundary>
  );
}
