// How a failed action tells the user: an error note that stays, with a "Copy" action; for a call to
// Salesforce whose session has lapsed, the connections are reloaded and the reconnect hint is shown instead.
import type { QueryClient } from "@tanstack/react-query";
import { refreshConnections } from "../features/connections/hooks";
import { errorText, isSessionExpiredError, isSignInNeededError } from "../lib/errors";
import { notify, showErrorNotification } from "../lib/notify";

export const SESSION_EXPIRED_TEXT = "Your Salesforce session has expired. Reconnect using the banner above.";

/** "{context}: {the error's text}". */
export function reportFailure(context: string, err: unknown): void {
  showErrorNotification(`${context}: ${errorText(err)}`, context);
}

export function reportSalesforceFailure(err: unknown, context: string, queryClient: QueryClient): void {
  if (isSessionExpiredError(err)) {
    refreshConnections(queryClient);
    notify.error(SESSION_EXPIRED_TEXT);
  } else {
    // The card of an org whose tokens are gone turns to "Sign in again" once the list is read again.
    if (isSignInNeededError(err)) refreshConnections(queryClient);
    reportFailure(context, err);
  }
}
