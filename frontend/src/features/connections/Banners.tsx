// The strips that tell about a connection wherever the user is: sample data loaded, session lapsed.
import { FlaskConical, Loader2, RefreshCw, TriangleAlert } from "lucide-react";
import { DEMO_CONNECTION_ID, isDemoConnection } from "../../lib/shared";
import { connectionStore, type ConnectionRow } from "../../stores/frame";
import { useDeleteConnection, useStartSignIn } from "./hooks";
import "./connections.css";

export function DemoBanner() {
  const hasDemo = connectionStore((s) => s.connections.some((c) => isDemoConnection(c.id)));
  const del = useDeleteConnection();
  if (!hasDemo) return null;
  return (
    <div className="banner banner-amber" role="status">
      <FlaskConical size={16} aria-hidden="true" />
      <span>
        Demo mode - sample data is loaded. It isn't connected to any Salesforce org, and nothing you do with it is written
        anywhere.
      </span>
      <button type="button" className="banner-action" disabled={del.isPending} onClick={() => del.mutate(DEMO_CONNECTION_ID)}>
        {del.isPending && <Loader2 size={14} className="spin" aria-hidden="true" />}
        Remove sample data
      </button>
    </div>
  );
}

/** Shown by a screen that works on one chosen connection, while that connection's session has lapsed. */
export function ReconnectBanner({ connection }: { connection: ConnectionRow | null | undefined }) {
  const signIn = useStartSignIn();
  if (!connection || connection.status !== "error") return null;
  const instanceUrl = typeof connection.instance_url === "string" ? connection.instance_url : "";
  const clientId = typeof connection.client_id === "string" ? connection.client_id : "";
  const reconnect = () => {
    if (!instanceUrl || !clientId) return;
    signIn.mutate({ connectionId: connection.id, instanceUrl, clientId });
  };
  return (
    <div className="banner banner-amber reconnect" role="alert">
      <TriangleAlert size={18} aria-hidden="true" />
      <div className="banner-text">
        <strong>Your Salesforce session has expired</strong>
        <div>
          Reconnect <strong>{connection.name}</strong> to continue querying and updating data.
        </div>
      </div>
      <button type="button" className="btn btn-small" disabled={signIn.isPending} onClick={reconnect}>
        {signIn.isPending ? <Loader2 size={14} className="spin" aria-hidden="true" /> : <RefreshCw size={14} aria-hidden="true" />}
        Reconnect
      </button>
    </div>
  );
}
