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
  const params = new URLSearchParams(search);
  params.set(key, value);
  return `?${params.toString()}`;
}

/**
 * Shows a tab with `setTab` and puts it into the address of the screen at `path` too ("?tab=..." in place
 * of the entry, the other parameters kept), so a reload shows it again. Stays the same across renders.
 */
export function useShowTab<T extends string>(path: string, setTab: (tab: T) => void): (tab: T) => void {
  const search = useSearch();
  const [, navigate] = useLocation();
  const searchRef = useRef(search);
  searchRef.current = search;
  return useCallback(
    (tab: T) => {
      setTab(tab);
      navigate(`${path}${withSearchParam(searchRef.current, "tab", tab)}`, { replace: true });
    },
    [navigate, path, setTab],
  );
}
