// What the Dashboard and the sidebar derive from the connection list and the local clock.
import { isDemoConnection } from "../lib/shared";
import type { ConnectionRow } from "../stores/frame";

export function greeting(hour: number): string {
  if (hour < 5) return "Still up";
  if (hour < 12) return "Good morning";
  if (hour < 18) return "Good afternoon";
  return "Good evening";
}

export type SummaryTone = "warning" | "success" | "muted";

export function connectionSummary(connections: ConnectionRow[]): { tone: SummaryTone; text: string; link: boolean } {
  const errors = connections.filter((c) => c.status === "error").length;
  const connected = connections.filter((c) => c.status === "connected").length;
  if (errors > 0) {
    return {
      tone: "warning",
      text: `${errors} org${errors > 1 ? "s" : ""} need${errors === 1 ? "s" : ""} reconnect`,
      link: true,
    };
  }
  if (connected > 0) return { tone: "success", text: `${connected} org${connected > 1 ? "s" : ""} connected`, link: false };
  return { tone: "muted", text: "No org connected", link: false };
}

export function realOrgsConnected(connections: ConnectionRow[]): number {
  return connections.filter((c) => c.status === "connected" && !isDemoConnection(c.id)).length;
}
