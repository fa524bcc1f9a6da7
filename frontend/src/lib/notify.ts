// Notifications: one area at the bottom right; errors of user actions stay 20 s with a "Copy" action.
import { toast } from "sonner";

export const TOAST_DURATION_MS = 4_000;
export const ERROR_NOTIFICATION_MS = 20_000;
export const VISIBLE_TOASTS = 3;

export function showErrorNotification(text: string): void {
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
  error: (text: string) => toast.error(text),
  warning: (text: string, duration?: number) => toast.warning(text, duration ? { duration } : undefined),
  info: (text: string, duration?: number) => toast.info(text, duration ? { duration } : undefined),
};
