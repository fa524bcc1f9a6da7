// Shown by a screen that works on one chosen connection while that connection's session has lapsed:
// one click signs in to it again.
import { Loader2, RefreshCw, TriangleAlert } from "lucide-react";
import { useStartSignIn } from "../features/connections/hooks";
import type { ConnectionRow } from "../stores/frame";
import "./ui.css";

export function ReconnectBanner({ connection }: { connection: ConnectionRow | null | undefined }) {
  const signIn = useStartSignIn();
  if (connection?.status !== "error") return null;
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
        {signIn.isPending ? (
          <Loader2 size={14} className="spin" aria-hidden="true" />
        ) : (
          <RefreshCw size={14} aria-hidden="true" />
        )}
        Reconnect
      </button>
    </div>
  );
}
