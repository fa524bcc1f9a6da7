// One wrapper per back-end command; arguments go under the command's camelCase keys.
import { invoke } from "./index";

export type FrontendErrorKind = "REACT" | "WINDOW_ERROR" | "UNHANDLED_REJECTION";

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
