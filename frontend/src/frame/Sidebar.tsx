// The sidebar: the navigation between screens, the enrichment progress chip and the summary of the
// connected orgs at the bottom.
import {
  Database,
  FileSpreadsheet,
  LayoutDashboard,
  Loader2,
  Settings as SettingsIcon,
  ShieldCheck,
  Sparkles,
  Upload,
  type LucideIcon,
} from "lucide-react";
import { Link, useLocation, useSearch } from "wouter";
import { connectionStore, enrichmentProgressStore } from "../stores/frame";
import { manageStore } from "../stores/prefs";
import { connectionSummary } from "./dashboard-model";
import { LiveEntry } from "../features/live/LiveEntry";
import { LogoMark } from "./LogoMark";
import { SPREADSHEET_LAYER_AVAILABLE } from "./platform";

interface NavItem {
  to: string;
  label: string;
  icon: LucideIcon;
  /** Highlighted only when the route has no search parameters (Sales Data vs its tabs). */
  exact?: boolean;
}

function NavLink({ item }: { item: NavItem }) {
  const [path] = useLocation();
  const search = useSearch();
  const active = path === item.to || path.startsWith(`${item.to}/`);
  const Icon = item.icon;
  const href = item.to;
  return (
    <Link href={href} className={`nav-item${active && (!item.exact || search === "") ? " active" : ""}`}>
      <Icon size={18} aria-hidden="true" />
      <span>{item.label}</span>
    </Link>
  );
}

function EnrichmentChip() {
  const running = enrichmentProgressStore((s) => s.running);
  const { done, total } = enrichmentProgressStore((s) => s.progress);
  if (!running) return null;
  return (
    <Link
      href="/manage"
      className="chip enrich-chip"
      onClick={() => manageStore.getState().requestTab("enrich")}
    >
      <Loader2 size={14} className="spin" aria-hidden="true" />
      <span>Enriching</span>
      <span className="chip-count">
        {done}
        {total !== 0 ? `/${total}` : ""}
      </span>
    </Link>
  );
}

function ConnectionSummary() {
  const connections = connectionStore((s) => s.connections);
  const summary = connectionSummary(connections);
  const body = (
    <>
      <span className={`dot dot-${summary.tone}`} aria-hidden="true" />
      <span>{summary.text}</span>
    </>
  );
  return summary.link ? (
    <Link href="/settings" className={`conn-summary tone-${summary.tone}`}>
      {body}
    </Link>
  ) : (
    <div className={`conn-summary tone-${summary.tone}`}>{body}</div>
  );
}

export function Sidebar() {
  const manageEnabled = manageStore((s) => s.enabled);
  const items: NavItem[] = [
    { to: "/dashboard", label: "Dashboard", icon: LayoutDashboard },
    { to: "/data", label: "Sales Data", icon: Database, exact: true },
    { to: "/update", label: "Update CRM", icon: Upload },
    ...(SPREADSHEET_LAYER_AVAILABLE ? [{ to: "/live", label: "Quillet", icon: FileSpreadsheet }] : []),
    { to: "/assistant", label: "Vantora", icon: Sparkles },
    ...(manageEnabled ? [{ to: "/manage", label: "Manage", icon: ShieldCheck }] : []),
  ];
  return (
    <aside className="sidebar">
      <div className="brand">
        <LogoMark />
        <span className="brand-name">Quorvel</span>
      </div>
      {SPREADSHEET_LAYER_AVAILABLE ? <LiveEntry /> : null}
      <nav className="nav" aria-label="Main">
        {items.map((item) => (
          <NavLink key={item.to} item={item} />
        ))}
      </nav>
      <EnrichmentChip />
      <div className="sidebar-foot">
        <nav className="nav" aria-label="Settings">
          <NavLink item={{ to: "/settings", label: "Settings", icon: SettingsIcon }} />
        </nav>
        <ConnectionSummary />
      </div>
    </aside>
  );
}
