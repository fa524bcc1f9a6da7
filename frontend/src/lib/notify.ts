// Notifications: one area at the bottom right; errors of user actions stay 20 s with a "Copy" action.
// Every error shown is also written to the diagnostics log, where the user looks for what went wrong.
import { toast } from "sonner";
import { reportFrontendError } from "./reporting";

export const TOAST_DURATION_MS = 4_000;
export const ERROR_NOTIFICATION_MS = 20_000;
export const VISIBLE_TOASTS = 3;

/** The one error note an action keeps on screen: its next error takes the place, its success clears it. */
const failureId = (action: string) => `failure:${action}`;

/**
 * Shows an error that stays, with "Copy". `action` names what failed ("Query failed"): a later error of the
 * same action replaces this one, and `clearFailureOf` takes it away once the action succeeds.
 */
export function showErrorNotification(text: string, action?: string): void {
  reportFrontendError("SHOWN_ERROR", text);
  toast.error(text, {
    ...(action === undefined ? {} : { id: failureId(action) }),
    duration: ERROR_NOTIFICATION_MS,
    action: {
      label: "Copy",
      onClick: () => {
        void navigator.clipboard?.writeText(text).catch(() => toast.error("Couldn't copy"));
      },
    },
  });
}

/** The action succeeded: an error it left on screen is stale and goes. */
export function clearFailureOf(action: string): void {
  toast.dismiss(failureId(action));
}

export const notify = {
  success: (text: string) => toast.success(text),
  error: (text: string) => {
    reportFrontendError("SHOWN_ERROR", text);
    return toast.error(text);
  },
  warning: (text: string, duration?: number) => toast.warning(text, duration ? { duration } : undefined),
  info: (text: string, duration?: number) => toast.info(text, duration ? { duration } : undefined),
};
