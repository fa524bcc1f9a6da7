// The Dashboard's org section: one statistics card per connected org.
import { Activity, Briefcase, Building2, Contact, Loader2, type LucideIcon } from "lucide-react";
import { isDemoConnection } from "../../lib/shared";
import { connectionStore, type ConnectionRow } from "../../stores/frame";
import { useOrgStats } from "./hooks";
import { apiUsageTone, connectedConnections, figureText, orgSectionHeading } from "./model";
import "./connections.css";

function StatTile({
  icon: Icon,
  label,
  loading,
  figure,
  tone,
  extra,
}: {
  icon: LucideIcon;
  label: string;
  loading: boolean;
  figure: string;
  tone?: string;
  extra?: string;
}) {
  return (
    <div className="stat-tile">
      <Icon size={16} aria-hidden="true" className="stat-icon" />
      <div className={`stat-figure${tone ? ` tone-text-${tone}` : ""}`}>
        {loading ? <Loader2 size={16} className="spin" aria-label="Loading" /> : figure}
        {!loading && extra && <span className="stat-extra">{extra}</span>}
      </div>
      <div className="stat-label">{label}</div>
    </div>
  );
}

// The record counts each card shows, in order, before the API allowance.
const RECORD_TILES: { icon: LucideIcon; label: string; count: "accounts" | "contacts" | "opportunities" }[] =
  [
    { icon: Building2, label: "Accounts", count: "accounts" },
    { icon: Contact, label: "Contacts", count: "contacts" },
    { icon: Briefcase, label: "Opportunities", count: "opportunities" },
  ];

function OrgStatsCard({ row, header }: { row: ConnectionRow; header: boolean }) {
  const stats = useOrgStats(row.id);
  const loading = stats.isLoading;
  const failed = stats.isError;
  const s = stats.data;
  const bothKnown = s && s.daily_api_max !== null && s.daily_api_remaining !== null;
  const username = typeof row.username === "string" ? row.username : null;
  return (
    <div className="card org-stats" aria-label={`${row.name} statistics`}>
      {header && (
        <div className="org-stats-head">
          <strong>{row.name}</strong>
          {isDemoConnection(row.id) ? (
            <span className="badge tone-muted">Demo</span>
          ) : (
            username && <span className="muted">{username}</span>
          )}
        </div>
      )}
      <div className="stat-tiles">
        {RECORD_TILES.map(({ icon, label, count }) => (
          <StatTile
            key={label}
            icon={icon}
            label={label}
            loading={loading}
            figure={figureText(s ? s[count] : undefined, failed)}
          />
        ))}
        <StatTile
          icon={Activity}
          label="API requests left"
          loading={loading}
          figure={figureText(s?.daily_api_remaining, failed)}
          tone={failed ? "muted" : apiUsageTone(s?.daily_api_max, s?.daily_api_remaining)}
          extra={!failed && bothKnown ? `/ ${figureText(s!.daily_api_max, false)}` : undefined}
        />
      </div>
      {s && s.errors.length > 0 && (
        <div className="stats-warning">Some stats couldn't be loaded: {s.errors.join(" · ")}</div>
      )}
    </div>
  );
}

export function OrgSection() {
  const connections = connectionStore((s) => s.connections);
  const heading = orgSectionHeading(connections);
  if (!heading) return null;
  const connected = connectedConnections(connections);
  return (
    <section className="section org-section">
      <h2 className="small-caps">{heading}</h2>
      <div className="org-stats-list">
        {connected.map((row) => (
          <OrgStatsCard key={row.id} row={row} header={connected.length > 1} />
        ))}
      </div>
    </section>
  );
}
