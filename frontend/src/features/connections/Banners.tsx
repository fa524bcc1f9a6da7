// The strip that tells, wherever the user is, that sample data is loaded and how to remove it.
import { FlaskConical, Loader2 } from "lucide-react";
import { DEMO_CONNECTION_ID, isDemoConnection } from "../../lib/shared";
import { connectionStore } from "../../stores/frame";
import "../../ui/ui.css";
import { useDeleteConnection } from "./hooks";

export function DemoBanner() {
  const hasDemo = connectionStore((s) => s.connections.some((c) => isDemoConnection(c.id)));
  const del = useDeleteConnection();
  if (!hasDemo) return null;
  return (
    <div className="banner banner-amber" role="status">
      <FlaskConical size={16} aria-hidden="true" />
      <span>
        Demo mode - sample data is loaded. It isn't connected to any Salesforce org, and nothing you do with
        it is written anywhere.
      </span>
      <button
        type="button"
        className="banner-action"
        disabled={del.isPending}
        onClick={() => del.mutate(DEMO_CONNECTION_ID)}
      >
        {del.isPending && <Loader2 size={14} className="spin" aria-hidden="true" />}
        Remove sample data
      </button>
    </div>
  );
}

// The Update CRM screen takes the banner from here.
