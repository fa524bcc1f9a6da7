import { AlertTriangle, Loader2 } from "lucide-react";
import { useState } from "react";
import { useQueryClient } from "@tanstack/react-query";
import { invoke } from "../../bridge";
import { errorText } from "../../lib/errors";
import { notify } from "../../lib/notify";
import type { Connection } from "./hooks";

/** Shown while the chosen connection's session has lapsed; signs it in again through the browser. */
export function ReconnectBanner({ connection }: { connection: Connection }) {
  const [busy, setBusy] = useState(false);
  const queryClient = useQueryClient();
  const reconnect = async () => {
    const instanceUrl = connection.instance_url;
    const clientId = connection.client_id;
    if (!instanceUrl || !clientId) return;
    setBusy(true);
    try {
      const name = await invoke<string>("start_salesforce_oauth", { connectionId: connection.id, instanceUrl, clientId });
      notify.success(`Authenticated as ${name}`);
      void queryClient.invalidateQueries({ queryKey: ["connections"] });
    } catch (err) {
      notify.error(`Authentication failed: ${errorText(err)}`);
    } finally {
      setBusy(false);
    }
  };
  return (
    <div className="banner banner-warning" role="alert">
      <AlertTriangle size={18} aria-hidden="true" />
      <div className="banner-text">
        <strong>Your Salesforce session has expired</strong>
        <span>
          Reconnect <strong>{connection.name}</strong> to continue querying and updating data.
        </span>
      </div>
      <button type="button" className="btn" onClick={() => void reconnect()} disabled={busy}>
        {busy ? <Loader2 size={14} className="spin" aria-hidden="true" /> : null}
        Reconnect
      </button>
    </div>
  );
}
