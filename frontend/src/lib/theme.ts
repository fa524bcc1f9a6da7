// Light, dark, or following the operating system's scheme.
import type { ThemeChoice } from "../stores/defaults";

const DARK_QUERY = "(prefers-color-scheme: dark)";

function darkQuery(): MediaQueryList | null {
  return typeof window.matchMedia === "function" ? window.matchMedia(DARK_QUERY) : null;
}

export function resolveTheme(choice: ThemeChoice): "light" | "dark" {
  if (choice !== "system") return choice;
  return darkQuery()?.matches ? "dark" : "light";
}

let stopFollowing: (() => void) | null = null;

/** Applies the choice to the root element and, for "system", follows the OS until another choice is applied. */
export function applyTheme(choice: ThemeChoice): void {
  const root = document.documentElement;
  root.classList.toggle("dark", resolveTheme(choice) === "dark");
  stopFollowing?.();
  stopFollowing = null;
  if (choice !== "system") return;
  const query = darkQuery();
  if (!query) return;
  const onChange = () => root.classList.toggle("dark", resolveTheme("system") === "dark");
  query.addEventListener("change", onChange);
  stopFollowing = () => query.removeEventListener("change", onChange);
}
