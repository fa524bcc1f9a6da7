// The rules of the connection screens that do not depend on rendering: form checks, quick-login naming,
// the badges and the figures of the org statistics.
import type { SamplePoolsSeeded } from "../../bridge/commands";
import { isDemoConnection } from "../../lib/shared";
import { CONNECTED_APP_HELP_URL, EXAMPLE_ORG_URL, PRODUCTION_LOGIN_HOST, SANDBOX_LOGIN_HOST } from "./config";

export type Environment = "production" | "sandbox";

export const SAMPLE_DATA_READY = "Sample data ready - explore Quorvel with no org needed";

/** What a delete took away: the sample data with what was made with it, or the named connection. */
export function deletedMessage(id: string, name: string | null): string {
  if (isDemoConnection(id))
    return "Sample data removed, with its saved queries, data pools, history and the dashboard tiles over them";
  return name === null ? "Connection deleted" : `Connection "${name}" deleted`;
}

/**
 * What loading the sample data did: ready, or connected with the sample pools that could not be made
 * named with their reasons (the next load builds them), never a failure once the connection is there.
 */
export function seedReport(seeded: SamplePoolsSeeded | undefined): {
  tone: "success" | "warning";
  text: string;
} {
  const failed = seeded?.failed ?? [];
  if (failed.length === 0) return { tone: "success", text: SAMPLE_DATA_READY };
  const made = seeded?.made ?? [];
  const names = failed.map((f) => `"${f.name}"`).join(" and ");
  const reasons = [...new Set(failed.map((f) => f.message.trim().replace(/\.+$/, "")))].join("; ");
  const head =
    made.length > 0
      ? `Sample data connected with ${made.map((m) => `"${m}"`).join(" and ")}, but ${names} could not be made`
      : `Sample data connected, but ${names} could not be made`;
  return { tone: "warning", text: `${head}: ${reasons}. Load the sample data again to retry.` };
}

export const ENVIRONMENTS: { id: Environment; label: string; host: string }[] = [
  { id: "production", label: "Production", host: PRODUCTION_LOGIN_HOST },
  { id: "sandbox", label: "Sandbox", host: SANDBOX_LOGIN_HOST },
];

export function environment(id: Environment): { id: Environment; label: string; host: string } {
  return ENVIRONMENTS.find((e) => e.id === id) ?? ENVIRONMENTS[0]!;
}

/** The quick-login connection's name and address. */
export function quickLoginTarget(nickname: string, env: Environment): { name: string; instanceUrl: string } {
  const chosen = environment(env);
  return { name: nickname.trim() || chosen.label, instanceUrl: chosen.host };
}

export interface ConnectionFormValues {
  name: string;
  instanceUrl: string;
  clientId: string;
}

export type ConnectionFormErrors = Partial<Record<keyof ConnectionFormValues, string>>;

export const NAME_MAX = 100;

function isWellFormedUrl(text: string): boolean {
  try {
    new URL(text);
    return true;
  } catch {
    return false;
  }
}

/** The message of each field that breaks its rule; an empty object when the form may be sent. */
export function validateConnectionForm(values: ConnectionFormValues): ConnectionFormErrors {
  const errors: ConnectionFormErrors = {};
  if (values.name.trim() === "") errors.name = "Name is required";
  else if (values.name.length > NAME_MAX)
    errors.name = `String must contain at most ${NAME_MAX} character(s)`;

  if (!isWellFormedUrl(values.instanceUrl)) errors.instanceUrl = "Must be a valid URL";
  else if (
    !values.instanceUrl.includes("salesforce.com") &&
    !values.instanceUrl.includes("force.com") &&
    !values.instanceUrl.startsWith("https://")
  )
    errors.instanceUrl = `Must be a Salesforce instance URL (${EXAMPLE_ORG_URL})`;

  if (values.clientId.length < 10) errors.clientId = "Consumer Key appears too short";
  else if (values.clientId.length > 500) errors.clientId = "Consumer Key appears too long";
  return errors;
}

export type DialogMode = "edit" | "quick" | "advanced";

export function dialogMode(
  editingId: string | null,
  quickAvailable: boolean,
  advancedChosen: boolean,
): DialogMode {
  if (editingId) return "edit";
  return quickAvailable && !advancedChosen ? "quick" : "advanced";
}

/** Where "Open Salesforce Setup" goes for what the Instance URL field holds now. */
export function setupAddress(instanceText: string): string {
  if (!instanceText.startsWith("http")) return CONNECTED_APP_HELP_URL;
  const base = instanceText.endsWith("/") ? instanceText.slice(0, -1) : instanceText;
  return `${base}/lightning/setup/ConnectedApplication/home`;
}

export type Tone = "success" | "danger" | "warning" | "muted";

/**
 * True when the back end could not read the connection's tokens (the keyring was cleared or is locked):
 * whatever its status says, only a new sign-in brings it back.
 */
export function needsSignIn(row: { id: string; status: string; [field: string]: unknown }): boolean {
  return !isDemoConnection(row.id) && row.status === "connected" && row.needs_sign_in === true;
}

export function statusBadge(status: string, signInNeeded = false): { label: string; tone: Tone } {
  if (signInNeeded) return { label: "Sign in again", tone: "warning" };
  if (status === "connected") return { label: "Connected", tone: "success" };
  if (status === "error") return { label: "Error", tone: "danger" };
  return { label: "Untested", tone: "muted" };
}

export function lastTestedText(lastTested: number | null | undefined, locale?: string): string {
  if (lastTested === null || lastTested === undefined) return "Never";
  return new Date(lastTested * 1000).toLocaleString(locale);
}

/** A tile's figure: "-" when the statistics failed or the figure is unknown. */
export function figureText(value: number | null | undefined, failed: boolean, locale?: string): string {
  if (failed || value === null || value === undefined) return "-";
  return value.toLocaleString(locale);
}

/** The colour of "API requests left" by the share of the day's allowance already used. */
export function apiUsageTone(max: number | null | undefined, remaining: number | null | undefined): Tone {
  if (max === null || max === undefined || remaining === null || remaining === undefined || max <= 0)
    return "muted";
  const used = 100 - (remaining / max) * 100;
  if (used >= 90) return "danger";
  if (used >= 70) return "warning";
  return "success";
}

interface ConnectionLike {
  id: string;
  status: string;
  [field: string]: unknown;
}

/** The connections that can answer now: connected, with tokens the back end can read. */
export function connectedConnections<T extends ConnectionLike>(connections: T[]): T[] {
  return connections.filter((c) => c.status === "connected" && !needsSignIn(c));
}

/** The heading of the Dashboard's org section, or null when no connection is connected. */
export function orgSectionHeading(connections: ConnectionLike[]): string | null {
  const connected = connectedConnections(connections);
  if (connected.length === 0) return null;
  if (connected.length > 1) return "Your data sources";
  return isDemoConnection(connected[0]!.id) ? "Sample data" : "Your Salesforce org";
}
