// Uncaught front-end errors go to the diagnostics log; a failure to log is dropped.
import { logFrontendError, type FrontendErrorKind } from "../bridge/commands";

export function reportFrontendError(kind: FrontendErrorKind, message: string): void {
  try {
    void logFrontendError(kind, message).catch(() => {});
  } catch {
    // Nothing to show and nothing to retry.
  }
}

function nonEmptyString(value: unknown): value is string {
  return typeof value === "string" && value !== "";
}

export function windowErrorText(ev: ErrorEvent): string {
  const stack = (ev.error as { stack?: unknown } | null | undefined)?.stack;
  const head = nonEmptyString(stack) ? stack : nonEmptyString(ev.message) ? ev.message : String(ev);
  return `${head} (${ev.filename}:${ev.lineno}:${ev.colno})`;
}

export function rejectionText(reason: unknown): string {
  if (typeof reason === "string") return reason;
  const { stack, message } = (typeof reason === "object" && reason !== null ? reason : {}) as {
    stack?: unknown;
    message?: unknown;
  };
  if (nonEmptyString(stack)) return stack;
  if (nonEmptyString(message)) return message;
  return "unhandled rejection";
}

export function reactErrorText(error: unknown, componentStack: string | null | undefined): string {
  const err = (typeof error === "object" && error !== null ? error : {}) as {
    message?: unknown;
    stack?: unknown;
  };
  const message = typeof err.message === "string" ? err.message : String(error);
  const stack = typeof err.stack === "string" ? err.stack : "";
  return `${message}\n${stack}\n${componentStack ?? ""}`;
}

let installed = false;

/** Registers the window's error and unhandled-rejection listeners once per page load. */
export function installGlobalErrorReporting(win: Window = window): void {
  if (installed) return;
  installed = true;
  win.addEventListener("error", (ev) => reportFrontendError("WINDOW_ERROR", windowErrorText(ev)));
  win.addEventListener("unhandledrejection", (ev) =>
    reportFrontendError("UNHANDLED_REJECTION", rejectionText(ev.reason)),
  );
}
