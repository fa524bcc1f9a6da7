// The strip that tells, wherever the user is, that sample data is loaded and how to remove it. Removing
// asks first, as the org card does: the user's own queries, pools and history go with the sample data.
import { FlaskConical } from "lucide-react";
import { useState } from "react";
import { DEMO_CONNECTION_ID, isDemoConnection } from "../../lib/shared";
import { connectionStore } from "../../stores/frame";
import "../../ui/ui.css";
import { DeleteConfirm } from "./DeleteConfirm";

/** Nothing reaches an org, but what the user makes with the sample data is kept until it is removed. */
export const DEMO_BANNER_TEXT =
  "Demo mode - sample data is loaded. It isn't connected to any Salesforce org, so nothing you do with it reaches Salesforce; the queries, pools and history you make with it are kept on this computer until you remove it.";

export function DemoBanner() {
  const demo = connectionStore((s) => s.connections.find((c) => isDemoConnection(c.id)));
  const [confirming, setConfirming] = useState(false);
  if (!demo) return null;
  return (
    <div className="banner banner-amber" role="status">
      <FlaskConical size={16} aria-hidden="true" />
      <span>{DEMO_BANNER_TEXT}</span>
      <button type="button" className="banner-action" onClick={() => setConfirming(true)}>
        Remove sample data
      </button>
      {confirming && (
        <DeleteConfirm
          row={{ id: DEMO_CONNECTION_ID, name: demo.name }}
          onClose={() => setConfirming(false)}
        />
      )}
    </div>
  );
}

// The Update CRM screen takes the banner from here.
