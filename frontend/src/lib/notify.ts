// Notifications: one area at the bottom right; errors of user actions stay 20 s with a "Copy" action.
// Every error shown is also written to the diagnostics log, where the user looks for what went wrong.
import { toast } from "sonner";
import { reportFrontendError } from "./reporting";

export const TOAST_DURATION_MS = 4_000;
export const ERROR_NOTIFICATION_MS = 20_000;
export const VISIBLE_TOASTS = 3;

export function showErrorNotification(text: string): void {
  reportFrontendError("SHOWN_ERROR", text);
  toast.error(text, {
    duration: ERROR_NOTIFICATION_MS,
    action: {
      label: "Copy",
      onClick: () => {
        void navigator.clipboard?.writeText(text).catch(() => toast.error("Couldn't copy"));
      },
    },
  });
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
