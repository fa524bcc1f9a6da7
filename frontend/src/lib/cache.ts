// The result cache: keyed by arrays, one command's result per key.
import { focusManager, QueryClient } from "@tanstack/react-query";

export const CACHE_DEFAULTS = {
  retry: 1,
  retryDelay: 1_000,
  staleTime: 30_000,
  gcTime: 5 * 60_000,
} as const;

export function createQueryClient(): QueryClient {
  return new QueryClient({
    defaultOptions: {
      queries: { ...CACHE_DEFAULTS, refetchOnWindowFocus: true },
      mutations: { retry: false },
    },
  });
}

/**
 * Focus follows the window's focus and blur and the page's visibility, so coming back from Excel or from
 * another window refreshes every stale result on screen.
 */
export function wireFocusDetection(win: Window = window): void {
  focusManager.setEventListener((setFocused) => {
    const onFocus = () => setFocused(true);
    const onBlur = () => setFocused(false);
    const onVisibility = () => setFocused(win.document.visibilityState === "visible");
    win.addEventListener("focus", onFocus);
    win.addEventListener("blur", onBlur);
    win.document.addEventListener("visibilitychange", onVisibility);
    return () => {
      win.removeEventListener("focus", onFocus);
      win.removeEventListener("blur", onBlur);
      win.document.removeEventListener("visibilitychange", onVisibility);
    };
  });
}
