// Settings → Salesforce Orgs: one card per connection, the empty state, the sample-data offer, the delete
// confirmation and the add and edit dialog.
import { Building2, CircleCheck, FlaskConical, Loader2, Pencil, Plus, RefreshCw, Trash2 } from "lucide-react";
import { useState } from "react";
import { isDemoConnection } from "../../lib/shared";
import { connectionStore, type ConnectionRow } from "../../stores/frame";
import { ConnectionDialog } from "./ConnectionDialog";
import { DeleteConfirm } from "./DeleteConfirm";
import { CopyButton } from "./CopyButton";
import {
  cancelSignIn,
  connectionFormStore,
  useConnections,
  useDisconnect,
  useSeedDemo,
  useSignInAddress,
  useStartSignIn,
  useTestConnection,
} from "./hooks";
import { lastTestedText, needsSignIn, statusBadge } from "./model";
import "./connections.css";

function text(row: ConnectionRow, key: string): string | null {
  const value = row[key];
  return typeof value === "string" ? value : null;
}

function SeedDemoButton({ label }: { label: string }) {
  const seed = useSeedDemo();
  return (
    <button type="button" className="link-button" disabled={seed.isPending} onClick={() => seed.mutate()}>
      {seed.isPending && <Loader2 size={14} className="spin" aria-hidden="true" />}
      {label}
    </button>
  );
}

function OrgCard({ row }: { row: ConnectionRow }) {
  const demo = isDemoConnection(row.id);
  const instanceUrl = text(row, "instance_url");
  const clientId = text(row, "client_id");
  const username = text(row, "username");
  const lastTested = typeof row.last_tested === "number" ? row.last_tested : null;
  const signIn = useStartSignIn();
  const test = useTestConnection();
  const disc = useDisconnect();
  const [confirming, setConfirming] = useState(false);
  const [pending, setPending] = useState(false);
  const { address, blocked } = useSignInAddress(pending);
  const busy = signIn.isPending || test.isPending || disc.isPending;
  const signInAgain = needsSignIn(row);
  const connected = row.status === "connected" && !signInAgain;
  const badge = statusBadge(row.status, signInAgain);
  const openForm = connectionFormStore((s) => s.openConnectionForm);

  const authenticate = () => {
    setPending(true);
    signIn.mutate(
      { connectionId: row.id, instanceUrl: instanceUrl ?? "", clientId: clientId ?? "" },
      { onSettled: () => setPending(false) },
    );
  };

  return (
    <div className="card org-card" data-testid="org-card" aria-label={row.name}>
      <div className="org-head">
        <div className="org-icon">
          {demo ? <FlaskConical size={18} aria-hidden="true" /> : <Building2 size={18} aria-hidden="true" />}
        </div>
        <div className="org-title">
          <div className="org-name-row">
            <span className="org-name">{row.name}</span>
            {demo && <span className="badge tone-muted">Demo</span>}
          </div>
          <div className="org-sub">
            {demo ? "Sample data - no Salesforce org connected" : (instanceUrl ?? "No URL set")}
          </div>
        </div>
        {!demo && (
          <span className={`badge tone-${badge.tone}`} data-testid="status-badge">
            {connected && <CircleCheck size={12} aria-hidden="true" />}
            {badge.label}
          </span>
        )}
      </div>
      {!demo && username && (
        <div className="org-line">
          Signed in as <strong>{username}</strong>
        </div>
      )}
      <div className="org-line muted">
        {demo
          ? "Explore the full workflow with built-in sample records. Nothing is written to any Salesforce org. Remove it any time."
          : `Last tested: ${lastTestedText(lastTested)}`}
      </div>
      <div className="org-actions">
        {!demo && !connected && !pending && (
          <button
            type="button"
            className="btn btn-primary btn-small"
            disabled={busy || !instanceUrl || !clientId}
            onClick={authenticate}
          >
            Authenticate
          </button>
        )}
        {pending && (
          <div className="signin-wait">
            <div className="signin-line">
              <Loader2 size={14} className="spin" aria-hidden="true" />
              <span>Waiting for browser login…</span>
              <button
                type="button"
                className="btn btn-small"
                onClick={() => void cancelSignIn().then(() => setPending(false))}
              >
                Cancel
              </button>
            </div>
            {address && (
              <div className="signin-address">
                <div>
                  {blocked
                    ? "Your browser blocked the sign-in tab. Open this link, or copy it into your preferred browser:"
                    : "Or copy this URL into your preferred browser:"}
                </div>
                <div className="address-row">
                  <a
                    className="mono address-text"
                    data-testid="signin-address"
                    href={address}
                    target="_blank"
                    rel="noreferrer"
                  >
                    {address}
                  </a>
                  <CopyButton text={address} ms={2000} />
                </div>
              </div>
            )}
          </div>
        )}
        {!demo && row.status === "connected" && (
          <>
            {connected && (
              <button
                type="button"
                className="btn btn-small"
                disabled={busy}
                onClick={() => test.mutate(row.id)}
              >
                {test.isPending && <Loader2 size={14} className="spin" aria-hidden="true" />}
                Test
              </button>
            )}
            <button
              type="button"
              className="btn btn-small"
              disabled={busy}
              onClick={() => disc.mutate(row.id)}
            >
              Disconnect
            </button>
          </>
        )}
        {!demo && (
          <button type="button" className="btn btn-small" onClick={() => openForm(row.id)}>
            <Pencil size={14} aria-hidden="true" />
            Edit
          </button>
        )}
        <button
          type="button"
          className="btn btn-small btn-danger push-right"
          aria-label={demo ? "Remove sample data" : `Delete ${row.name}`}
          onClick={() => setConfirming(true)}
        >
          <Trash2 size={14} aria-hidden="true" />
          {demo && "Remove sample data"}
        </button>
      </div>
      {confirming && <DeleteConfirm row={row} onClose={() => setConfirming(false)} />}
    </div>
  );
}

export function OrgsTab() {
  const query = useConnections();
  const connections = connectionStore((s) => s.connections);
  const openForm = connectionFormStore((s) => s.openConnectionForm);
  const [startedEmpty] = useState(() => connectionStore.getState().connections.length === 0);
  const hasDemo = connections.some((c) => isDemoConnection(c.id));
  return (
    <div className="orgs-tab">
      <div className="row-between orgs-head">
        <p className="muted">
          Connect the Salesforce orgs you want to work with. You'll pick one per Data or Update operation.
        </p>
        <div className="button-row">
          <button
            type="button"
            className="btn btn-icon"
            aria-label="Refresh"
            title="Refresh"
            onClick={() => void query.refetch()}
          >
            <RefreshCw size={16} className={query.isLoading ? "spin" : undefined} aria-hidden="true" />
          </button>
          <button type="button" className="btn btn-primary" onClick={() => openForm()}>
            <Plus size={16} aria-hidden="true" />
            Add org
          </button>
        </div>
      </div>
      {query.isError ? (
        <div className="error-box">Failed to load orgs. Please restart the app.</div>
      ) : connections.length === 0 ? (
        <div className="card empty-state">
          <h3>No Salesforce orgs connected yet</h3>
          <p className="muted">
            Add one to start querying and updating data. You can connect multiple orgs (e.g. Production and
            Sandbox) and pick which to use per operation.
          </p>
          <button type="button" className="btn btn-primary" onClick={() => openForm()}>
            Add org
          </button>
          <SeedDemoButton label="Or try it with sample data - no org needed" />
        </div>
      ) : (
        <div className="org-list">
          {connections.map((row) => (
            <OrgCard key={row.id} row={row} />
          ))}
          {!hasDemo && <SeedDemoButton label="Try it with sample data - no org needed" />}
        </div>
      )}
      <ConnectionDialog guideOpenAtFirst={startedEmpty} />
    </div>
  );
}
