// One line of text for any rejected call, and the test for a Salesforce session that has lapsed.
export function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (typeof error === "object" && error !== null) {
    const { message, code } = error as { message?: unknown; code?: unknown };
    if (typeof message === "string") return message;
    if (typeof code === "string") return `${code}: ${"message" in error ? String(message) : "unknown"}`;
  }
  return String(error);
}

const LAPSED_SESSION_PHRASES = [
  "token refresh failed",
  "invalid_grant",
  "expired access/refresh token",
  "no refresh token stored",
  "please re-authenticate",
];

/** True when Salesforce no longer accepts the connection's session, by the back end's code or by its wording. */
export function isSessionExpiredError(error: unknown): boolean {
  if (
    typeof error === "object" &&
    error !== null &&
    (error as { code?: unknown }).code === "SESSION_EXPIRED"
  ) {
    return true;
  }
  const text = errorText(error).toLowerCase();
  return LAPSED_SESSION_PHRASES.some((phrase) => text.includes(phrase));
}
