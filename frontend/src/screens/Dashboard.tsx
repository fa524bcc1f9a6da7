import { ArrowRight, Building2, Database, Download, PencilLine, RefreshCw, Settings as SettingsIcon, Upload, type LucideIcon } from "lucide-react";
import { Link } from "wouter";
import { OrgSection } from "../features/connections/OrgSection";
import { connectionStore } from "../stores/frame";
import { greeting, realOrgsConnected } from "../frame/dashboard-model";

function Tile({ icon: Icon, value, label }: { icon: LucideIcon; value: string; label: string }) {
  return (
    <div className="card tile">
      <div className="tile-icon">
        <Icon size={18} aria-hidden="true" />
      </div>
      <div className="tile-value">{value}</div>
      <div className="tile-label">{label}</div>
    </div>
  );
}

function QuickAction({
  to,
  icon: Icon,
  title,
  text,
  enabled,
}: {
  to: string;
  icon: LucideIcon;
  title: string;
  text: string;
  enabled: boolean;
}) {
  const body = (
    <>
      <div className="qa-icon">
        <Icon size={18} aria-hidden="true" />
      </div>
      <div className="qa-text">
        <div className="qa-title">{title}</div>
        <div className="qa-desc">{text}</div>
      </div>
      <ArrowRight size={16} className="qa-arrow" aria-hidden="true" />
    </>
  );
  return enabled ? (
    <Link href={to} className="card quick-action">
      {body}
    </Link>
  ) : (
    <div className="card quick-action dimmed" aria-disabled="true">
      {body}
    </div>
  );
}

export function Dashboard() {
  const connections = connectionStore((s) => s.connections);
  const orgs = realOrgsConnected(connections);
  const hasRealOrg = orgs > 0;
  return (
    <div className="screen">
      <header className="screen-head">
        <h1>Dashboard</h1>
        <p className="muted">{greeting(new Date().getHours())} - here's what's happening in your workspace</p>
      </header>
      <section className="tiles" aria-label="Figures">
        <Tile icon={Building2} value={orgs.toLocaleString()} label="Orgs connected" />
        {/* The histories these count arrive with the export and sync screens. */}
        <Tile icon={PencilLine} value="—" label="Records updated" />
        <Tile icon={Download} value="—" label="Exports (30d)" />
        <Tile icon={RefreshCw} value="—" label="Updates (30d)" />
      </section>
      <OrgSection />
      <section className="section">
        <h2>Quick actions</h2>
        <div className="quick-actions">
          <QuickAction
            to="/data"
            icon={Database}
            title="Browse data"
            text="Pick a Salesforce object, choose fields, filter, run, and export"
            enabled={hasRealOrg}
          />
          <QuickAction
            to="/update"
            icon={Upload}
            title="Update CRM"
            text="Load an edited spreadsheet and preview the diff before pushing"
            enabled={hasRealOrg}
          />
          {hasRealOrg ? (
            <QuickAction to="/settings" icon={SettingsIcon} title="Manage orgs" text="Connect more orgs or update app settings" enabled />
          ) : (
            <QuickAction to="/settings" icon={SettingsIcon} title="Connect an org" text="Add your first Salesforce org to get started" enabled />
          )}
        </div>
      </section>
    </div>
  );
}
