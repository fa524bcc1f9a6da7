// What the Dashboard and the sidebar derive from the connection list and the local clock.
import { isDemoConnection } from "../lib/shared";
import type { ConnectionRow } from "../stores/frame";
import { counted, plural } from "../ui/plural";

export function greeting(hour: number): string {
  if (hour < 5) return "Still up";
  if (hour < 12) return "Good morning";
  if (hour < 18) return "Good afternoon";
  return "Good evening";
}

export type SummaryTone = "warning" | "success" | "muted";

export function connectionSummary(connections: ConnectionRow[]): {
  tone: SummaryTone;
  text: string;
  link: boolean;
} {
  const errors = connections.filter((c) => c.status === "error").length;
  // The sample data is no org: counted as one, the sidebar would disagree with the Overview's figure.
  const connected = realOrgsConnected(connections);
  const demo = connections.some((c) => c.status === "connected" && isDemoConnection(c.id));
  if (errors > 0) {
    return {
      tone: "warning",
      text: `${counted(errors, "org")} ${plural(errors, "needs", "need")} reconnect`,
      link: true,
    };
  }
  if (connected > 0) return { tone: "success", text: `${counted(connected, "org")} connected`, link: false };
  if (demo) return { tone: "success", text: "Sample data only", link: false };
  return { tone: "muted", text: "No org connected", link: false };
}

export function realOrgsConnected(connections: ConnectionRow[]): number {
  return connections.filter((c) => c.status === "connected" && !isDemoConnection(c.id)).length;
}

// ---- Figures and Getting started -------------------------------------------------------------------

export interface ExportRun {
  exported_at: number;
}

export interface UpdateRun {
  status: string;
  started_at: number;
  records_modified?: number | null;
  records_inserted?: number | null;
}

export interface DashboardFigures {
  recordsUpdated: number;
  exports30d: number;
  updates30d: number;
}

const THIRTY_DAYS = 30 * 86_400;

/** The history tiles, over the fetched (newest) entries of each history. */
export function dashboardFigures(
  exports: ExportRun[],
  runs: UpdateRun[],
  nowSeconds: number,
): DashboardFigures {
  const cutoff = nowSeconds - THIRTY_DAYS;
  return {
    recordsUpdated: runs.reduce((sum, r) => sum + (r.records_modified ?? 0) + (r.records_inserted ?? 0), 0),
    exports30d: exports.filter((e) => e.exported_at >= cutoff).length,
    updates30d: runs.filter((r) => r.started_at >= cutoff && r.status !== "running").length,
  };
}

export interface Milestone {
  id: "connect" | "query" | "update";
  label: string;
  hint: string;
  link: string;
  done: boolean;
}

export function milestones(connections: ConnectionRow[], ranQuery: boolean, runs: UpdateRun[]): Milestone[] {
  return [
    {
      id: "connect",
      label: "Connect your first Salesforce org",
      hint: "Settings → Salesforce Orgs → Add org",
      link: "/settings",
      done: connections.some(
        (c) => !isDemoConnection(c.id) && (c.status === "connected" || c.status === "error"),
      ),
    },
    {
      id: "query",
      label: "Run your first query",
      hint: "Pick an object, choose fields, hit Run",
      link: "/data",
      done: ranQuery,
    },
    {
      id: "update",
      label: "Push an update back to Salesforce",
      hint: "Edit an exported file and use Update to apply changes",
      link: "/update",
      done: runs.some((r) => r.status !== "running"),
    },
  ];
}

/** Getting started is due while the list has loaded, it was not dismissed, the user is not on the demo alone, and a milestone is open. */
export function gettingStartedDue(
  loaded: boolean,
  dismissed: boolean,
  connections: ConnectionRow[],
  steps: Milestone[],
): boolean {
  const demoAlone = connections.some((c) => isDemoConnection(c.id)) && realOrgsConnected(connections) === 0;
  return loaded && !dismissed && !demoAlone && steps.some((m) => !m.done);
}
