// Routes live in the address's fragment: "#/data?tab=history". Path and search both come from the fragment,
// so the page's own address (and its query) never changes.
import { useCallback, useRef, useSyncExternalStore } from "react";
import { useLocation, useSearch } from "wouter";

function fragment(): { path: string; search: string } {
  const hash = window.location.hash.replace(/^#/, "");
  const cut = hash.indexOf("?");
  const path = cut < 0 ? hash : hash.slice(0, cut);
  return {
    path: path === "" ? "/" : path.startsWith("/") ? path : `/${path}`,
    search: cut < 0 ? "" : hash.slice(cut + 1),
  };
}

function subscribe(cb: () => void): () => void {
  window.addEventListener("hashchange", cb);
  window.addEventListener("popstate", cb);
  return () => {
    window.removeEventListener("hashchange", cb);
    window.removeEventListener("popstate", cb);
  };
}

export function navigateHash(to: string, options: { replace?: boolean } = {}): void {
  const url = new URL(window.location.href);
  url.hash = to.startsWith("/") ? to : `/${to}`;
  if (url.href === window.location.href) return;
  const oldURL = window.location.href;
  window.history[options.replace ? "replaceState" : "pushState"](null, "", url.href);
  window.dispatchEvent(new HashChangeEvent("hashchange", { oldURL, newURL: url.href }));
}

export function useHashPath(): [string, (to: string, options?: { replace?: boolean }) => void] {
  return [useSyncExternalStore(subscribe, () => fragment().path), navigateHash];
}
useHashPath.hrefs = (href: string) => `#${href}`;

export function useHashSearch(): string {
  return useSyncExternalStore(subscribe, () => fragment().search);
}

/** The search text `search` with `key` set to `value`, the other parameters kept: "?tab=pools&q=s1". */
export function withSearchParam(search: string, key: string, value: string): string {
  return withSearchParams(search, { [key]: value });
}

/** The search text `search` with each key of `change` set to its value, or dropped where it is null. */
export function withSearchParams(search: string, change: Record<string, string | null>): string {
  const params = new URLSearchParams(search);
  for (const [key, value] of Object.entries(change)) {
    if (value === null) params.delete(key);
    else params.set(key, value);
  }
  return `?${params.toString()}`;
}

/**
 * Shows a tab with `setTab` and puts it into the address of the screen at `path` too ("?tab=..." in place
 * of the entry, the other parameters kept), so a reload shows it again. `change` sets or drops other
 * parameters in the same step: a caller that also moved the address would otherwise have its move undone
 * by the address this screen last rendered with. Stays the same across renders.
 */
export function useShowTab<T extends string>(
  path: string,
  setTab: (tab: T) => void,
): (tab: T, change?: Record<string, string | null>) => void {
  const search = useSearch();
  const [, navigate] = useLocation();
  const searchRef = useRef(search);
  searchRef.current = search;
  return useCallback(
    (tab: T, change: Record<string, string | null> = {}) => {
      setTab(tab);
      const next = withSearchParams(searchRef.current, { ...change, tab });
      searchRef.current = next.slice(1);
      navigate(`${path}${next}`, { replace: true });
    },
    [navigate, path, setTab],
  );
}
