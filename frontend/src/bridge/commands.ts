// One wrapper per back-end command; arguments go under the command's camelCase keys.
import { invoke } from "./index";

// "SHOWN_ERROR": an error notification the user was shown, so that the log holds what they saw go wrong.
export type FrontendErrorKind = "REACT" | "WINDOW_ERROR" | "UNHANDLED_REJECTION" | "SHOWN_ERROR";

export function logFrontendError(kind: FrontendErrorKind, message: string): Promise<null> {
  return invoke("log_frontend_error", { kind, message });
}

export function readDiagnostics(): Promise<string> {
  return invoke("read_diagnostics", {});
}

export function clearDiagnostics(): Promise<null> {
  return invoke("clear_diagnostics", {});
}

export function diagnosticsPath(): Promise<string> {
  return invoke("diagnostics_path", {});
}

/** One org connection as the back end keeps it. */
export interface ConnectionRecord {
  id: string;
  name: string;
  type: string;
  instance_url: string | null;
  client_id: string | null;
  username: string | null;
  status: string;
  created_at: number;
  updated_at: number;
  last_tested: number | null;
}

export interface ConnectionTestResult {
  success: boolean;
  username: string | null;
  api_versions: string[];
  message: string;
}

export interface OrgStats {
  connection_id: string;
  accounts: number | null;
  contacts: number | null;
  opportunities: number | null;
  daily_api_max: number | null;
  daily_api_remaining: number | null;
  errors: string[];
}

export function listConnections(): Promise<ConnectionRecord[]> {
  return invoke("list_connections", {});
}

export function createConnection(
  name: string,
  instanceUrl: string,
  clientId: string,
): Promise<ConnectionRecord> {
  return invoke("create_connection", { name, instanceUrl, clientId });
}

/** A member left undefined stays as it is. */
export function updateConnection(
  id: string,
  changes: { name?: string; instanceUrl?: string; clientId?: string },
): Promise<ConnectionRecord> {
  return invoke("update_connection", { id, ...changes });
}

export function disconnect(connectionId: string): Promise<null> {
  return invoke("disconnect", { connectionId });
}

export function deleteConnection(id: string): Promise<null> {
  return invoke("delete_connection", { id });
}

/** Signs the connection in through the browser; resolves with the signed-in user's name. */
export function startSalesforceOauth(
  connectionId: string,
  instanceUrl: string,
  clientId: string,
): Promise<string> {
  return invoke("start_salesforce_oauth", { connectionId, instanceUrl, clientId });
}

export function cancelOauth(): Promise<null> {
  return invoke("cancel_oauth", {});
}

export function testConnection(connectionId: string): Promise<ConnectionTestResult> {
  return invoke("test_connection", { connectionId });
}

export function getOrgStats(connectionId: string): Promise<OrgStats> {
  return invoke("get_org_stats", { connectionId });
}

/** What seeding made: the sample pools built by this call, and those that could not be (built by a later call). */
export interface SamplePoolsSeeded {
  made: string[];
  failed: { name: string; message: string }[];
}

export interface SeededDemoConnection extends ConnectionRecord {
  sample_pools?: SamplePoolsSeeded;
}

export function seedDemoConnection(): Promise<SeededDemoConnection> {
  return invoke("seed_demo_connection", {});
}
