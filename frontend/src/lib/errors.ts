// One line of text for any rejected call, and the test for a Salesforce session that has lapsed.

/**
 * The text without the system's error numbers: "Permission denied (os error 13)" reads "Permission
 * denied", "the disk is full (No space left on device, os error 28)" keeps its words alone. The number
 * helps no user; the diagnostics log keeps whatever the back end itself writes.
 */
export function withoutOsErrorNumbers(text: string): string {
  return text.replace(/ \(os error \d+\)/g, "").replace(/, os error \d+\)/g, ")");
}

export function errorText(error: unknown): string {
  return withoutOsErrorNumbers(rawErrorText(error));
}

function rawErrorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (typeof error === "object" && error !== null) {
    const { message, code } = error as { message?: unknown; code?: unknown };
    if (typeof message === "string") return message;
    if (typeof code === "string") return `${code}: ${"message" in error ? String(message) : "unknown"}`;
  }
  return String(error);
}

/**
 * True when the back end could not read a connection's tokens (the keyring was cleared or is locked): the
 * message names the org and asks for a new sign-in, which its card then offers.
 */
export function isSignInNeededError(error: unknown): boolean {
  return (
    typeof error === "object" && error !== null && (error as { code?: unknown }).code === "SIGN_IN_NEEDED"
  );
}

/**
 * True when Salesforce no longer accepts the connection's session. The back end reports every lapsed
 * session, a refused refresh included, with the code SESSION_EXPIRED, so the code alone decides.
 */
export function isSessionExpiredError(error: unknown): boolean {
  return (
    typeof error === "object" && error !== null && (error as { code?: unknown }).code === "SESSION_EXPIRED"
  );
}
