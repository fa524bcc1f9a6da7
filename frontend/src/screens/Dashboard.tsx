// The Dashboard: the org's figures, the quick actions and the getting-started steps a new user has left.
import { useQuery } from "@tanstack/react-query";
import {
  ArrowRight,
  Building2,
  CheckCircle2,
  Circle,
  Database,
  Download,
  PencilLine,
  RefreshCw,
  Settings as SettingsIcon,
  Upload,
  X,
  type LucideIcon,
} from "lucide-react";
import { useState } from "react";
import { Link } from "wouter";
import { listSyncHistory } from "../bridge/sync";
import { useConnections } from "../features/connections/hooks";
import { OrgSection } from "../features/connections/OrgSection";
import { useExportHistory } from "../features/data/hooks";
import { readKey, writeKey } from "../lib/storage";
import { KEYS } from "../stores/defaults";
import { connectionStore } from "../stores/frame";
import {
  dashboardFigures,
  gettingStartedDue,
  greeting,
  milestones,
  realOrgsConnected,
  type Milestone,
} from "../frame/dashboard-model";

const HISTORY_LIMIT = 100;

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

/** Why the first two quick actions are dimmed while there is no org at all, not even the sample one. */
export const QUICK_ACTIONS_DIMMED_TEXT =
  "Browse data and Update CRM open once you connect a Salesforce org or add the sample data.";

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
    <div className="card quick-action dimmed" aria-disabled="true" title={QUICK_ACTIONS_DIMMED_TEXT}>
      {body}
    </div>
  );
}

function GettingStarted({ steps, onDismiss }: { steps: Milestone[]; onDismiss(): void }) {
  const done = steps.filter((m) => m.done).length;
  return (
    <section className="card getting-started" aria-label="Getting started">
      <div className="gs-head">
        <div>
          <h2>Getting started</h2>
          <p className="muted">
            {done} of {steps.length} complete - work through these to get comfortable with Quorvel
          </p>
        </div>
        <button
          type="button"
          className="btn btn-icon"
          aria-label="Dismiss getting started"
          onClick={onDismiss}
        >
          <X size={16} aria-hidden="true" />
        </button>
      </div>
      <div className="gs-bar" aria-hidden="true">
        <div className="gs-bar-fill" style={{ width: `${(done / steps.length) * 100}%` }} />
      </div>
      <ul className="gs-steps">
        {steps.map((m) =>
          m.done ? (
            <li key={m.id} className="gs-step done">
              <CheckCircle2 size={16} aria-hidden="true" />
              <s>{m.label}</s>
            </li>
          ) : (
            <li key={m.id}>
              <Link href={m.link} className="gs-step">
                <Circle size={16} aria-hidden="true" />
                <span className="gs-label">{m.label}</span>
                <span className="gs-hint muted">{m.hint}</span>
                <ArrowRight size={14} aria-hidden="true" />
              </Link>
            </li>
          ),
        )}
      </ul>
    </section>
  );
}

export function Dashboard() {
  const connections = connectionStore((s) => s.connections);
  const loaded = useConnections().isSuccess;
  const exports = useExportHistory(HISTORY_LIMIT);
  const runs = useQuery({
    queryKey: ["sync_history", HISTORY_LIMIT],
    queryFn: () => listSyncHistory(HISTORY_LIMIT),
  });
  const [dismissed, setDismissed] = useState(() => readKey(KEYS.onboardingDismissed) === "true");
  const orgs = realOrgsConnected(connections);
  const hasRealOrg = orgs > 0;
  // The sample org works on both screens as a real one does.
  const hasOrg = connections.length > 0;
  const figures = dashboardFigures(exports.data ?? [], runs.data ?? [], Math.floor(Date.now() / 1000));
  const steps = milestones(connections, readKey(KEYS.onboardingRanQuery) === "true", runs.data ?? []);
  const dismiss = () => {
    writeKey(KEYS.onboardingDismissed, "true");
    setDismissed(true);
  };
  return (
    <div className="screen">
      <header className="screen-head">
        <h1>Dashboard</h1>
        <p className="muted">{greeting(new Date().getHours())} - here's what's happening in your workspace</p>
      </header>
      {gettingStartedDue(loaded, dismissed, connections, steps) ? (
        <GettingStarted steps={steps} onDismiss={dismiss} />
      ) : null}
      <section className="tiles" aria-label="Figures">
        <Tile icon={Building2} value={orgs.toLocaleString()} label="Orgs connected" />
        <Tile
          icon={PencilLine}
          value={runs.data ? figures.recordsUpdated.toLocaleString() : "—"}
          label="Records updated"
        />
        <Tile
          icon={Download}
          value={exports.data ? figures.exports30d.toLocaleString() : "—"}
          label="Exports (30d)"
        />
        <Tile
          icon={RefreshCw}
          value={runs.data ? figures.updates30d.toLocaleString() : "—"}
          label="Updates (30d)"
        />
      </section>
      <OrgSection />
      <section className="section">
        <h2>Quick actions</h2>
        {hasOrg ? null : <p className="muted small quick-actions-note">{QUICK_ACTIONS_DIMMED_TEXT}</p>}
        <div className="quick-actions">
          <QuickAction
            to="/data"
            icon={Database}
            title="Browse data"
            text="Pick a Salesforce object, choose fields, filter, run, and export"
            enabled={hasOrg}
          />
          <QuickAction
            to="/update"
            icon={Upload}
            title="Update CRM"
            text="Load an edited spreadsheet and preview the diff before pushing"
            enabled={hasOrg}
          />
          {hasRealOrg ? (
            <QuickAction
              to="/settings"
              icon={SettingsIcon}
              title="Manage orgs"
              text="Connect more orgs or update app settings"
              enabled
            />
          ) : (
            <QuickAction
              to="/settings"
              icon={SettingsIcon}
              title="Connect an org"
              text="Add your first Salesforce org to get started"
              enabled
            />
          )}
        </div>
      </section>
    </div>
  );
}
