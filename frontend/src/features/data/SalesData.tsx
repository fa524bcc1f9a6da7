// The Sales Data page: the Overview tab (the dashboard, quick actions, saved queries, data pools, recent
// exports), the Search CRM tab, the Data Pools tab and the History tab, chosen by the address.
import * as Tabs from "@radix-ui/react-tabs";
import {
  ArrowRight,
  Database,
  FileSpreadsheet,
  History as HistoryIcon,
  LayoutGrid,
  Search,
  Star,
} from "lucide-react";
import { useCallback, useEffect, useState } from "react";
import { Link, useSearch } from "wouter";
import { useShowTab } from "../../frame/hash-location";
import { type TabEntry, TabBar } from "../../ui/TabBar";
import { DashboardWidget } from "../dashboard/DashboardWidget";
import "./data.css";
import "./search/search.css";
import "./history.css";
import "./pools/pools.css";
import { History } from "./History";
import { useExportHistory, useSavedQueries } from "./hooks";
import { fileName, initialTab, relativeTime, tabFromSearch, type DataTab } from "./model";
import { PoolsOverview } from "./pools/PoolsOverview";
import { PoolsTab } from "./pools/PoolsTab";
import { formatCount } from "./results-model";
import { SearchCrm } from "./search/SearchCrm";

const TABS: (TabEntry & { id: DataTab })[] = [
  { id: "overview", label: "Overview", icon: LayoutGrid },
  { id: "query", label: "Search CRM", icon: Search },
  { id: "pools", label: "Data Pools", icon: Database },
  { id: "history", label: "History", icon: HistoryIcon },
];

type ShowTab = (tab: DataTab, change?: Record<string, string | null>) => void;

function Overview({ show, openPool }: { show: ShowTab; openPool: (id: string) => void }) {
  const saved = useSavedQueries();
  const exports = useExportHistory(100);
  const savedList = saved.data ?? [];
  const recent = (exports.data ?? []).slice(0, 5);
  return (
    <div className="overview">
      <DashboardWidget />
      <section>
        <h2 className="section-title">Quick actions</h2>
        <button
          type="button"
          className="card quick-action qa-button"
          onClick={() => show("query", { q: null })}
        >
          <span className="qa-icon">
            <Search size={18} aria-hidden="true" />
          </span>
          <span className="qa-text">
            <span className="qa-title">New CRM search</span>
          </span>
          <ArrowRight size={16} className="qa-arrow" aria-hidden="true" />
        </button>
      </section>
      <div className="overview-grid">
        <section className="card overview-card" aria-label="Saved queries">
          <div className="row-between">
            <h3>
              <Star size={15} aria-hidden="true" /> Saved queries
            </h3>
            <span className="muted small">{formatCount(savedList.length)} saved</span>
          </div>
          {savedList.length === 0 ? (
            <p className="muted small">No saved queries yet. Build a query and save it to reuse it here.</p>
          ) : (
            <ul className="plain-list">
              {savedList.map((s) => (
                <li key={s.id}>
                  <button type="button" className="list-row" onClick={() => show("query", { q: s.id })}>
                    <span className="list-title">{s.name}</span>
                    <span className="muted small">
                      {s.object_name ?? "-"}
                      {s.last_record_count !== null ? ` · ${formatCount(s.last_record_count)} rows` : ""}
                    </span>
                  </button>
                </li>
              ))}
            </ul>
          )}
        </section>
        <PoolsOverview onManage={() => show("pools")} onOpen={openPool} />
        <section className="card overview-card" aria-label="Recent exports">
          <div className="row-between">
            <h3>
              <FileSpreadsheet size={15} aria-hidden="true" /> Recent exports
            </h3>
            <Link href="/data?tab=history" className="link-btn small">
              View all in History →
            </Link>
          </div>
          {recent.length === 0 ? (
            <p className="muted small">
              Nothing exported yet. Run a search and choose <strong>Export</strong> to save a file.
            </p>
          ) : (
            <ul className="plain-list">
              {recent.map((e) => (
                <li key={e.id} className="list-row static">
                  <span className="list-title">{fileName(e.file_path)}</span>
                  <span className="muted small">
                    {e.format.toUpperCase()}
                    {e.record_count !== null ? ` · ${formatCount(e.record_count)} rows` : ""} ·{" "}
                    {relativeTime(e.exported_at)}
                  </span>
                </li>
              ))}
            </ul>
          )}
        </section>
      </div>
    </div>
  );
}

export function SalesData() {
  const search = useSearch();
  const [tab, setTab] = useState<DataTab>(() => initialTab(search));
  const asked = tabFromSearch(search);
  useEffect(() => {
    if (asked) setTab(asked);
  }, [asked]);
  const show = useShowTab<DataTab>("/data", setTab);
  // The pool the Overview asked the Data Pools tab to open; cleared once the tab has opened it.
  const [poolToOpen, setPoolToOpen] = useState<string | null>(null);
  const openPool = (id: string) => {
    setPoolToOpen(id);
    show("pools");
  };
  const poolOpened = useCallback(() => setPoolToOpen(null), []);
  return (
    <div className="screen screen-wide">
      <header className="screen-head">
        <h1>Sales Data</h1>
      </header>
      <Tabs.Root value={tab} onValueChange={(v) => show(v as DataTab)} activationMode="manual">
        <TabBar label="Sales Data" tabs={TABS} />
        <Tabs.Content value="overview" className="tab-panel">
          <Overview show={show} openPool={openPool} />
        </Tabs.Content>
        <Tabs.Content value="query" className="tab-panel" forceMount hidden={tab !== "query"}>
          <SearchCrm visible={tab === "query"} onPoolSaved={() => show("pools")} />
        </Tabs.Content>
        <Tabs.Content value="pools" className="tab-panel">
          <PoolsTab openPoolId={poolToOpen} onOpened={poolOpened} />
        </Tabs.Content>
        <Tabs.Content value="history" className="tab-panel">
          <History />
        </Tabs.Content>
      </Tabs.Root>
    </div>
  );
}
