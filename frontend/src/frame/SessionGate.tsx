// Browser mode without a usable session key (a bookmark, an old tab after a restart) shows one page saying
// where the key is, instead of an app whose every call is refused.
import { useEffect, useState, type ReactNode } from "react";
import { hasSessionToken, isBrowserMode } from "../bridge";
import { onSessionRefused, SESSION_KEY_TEXT } from "../bridge/browser-transport";
import { LogoMark } from "./LogoMark";

/** The page's heading and first line: a tab without a key, or one whose key the server no longer takes. */
export function sessionKeyWords(hasKey: boolean): { heading: string; line: string | null } {
  return hasKey
    ? {
        heading: "This page's session key is out of date",
        line: "Quorvel did not take the key this page has: it is from an earlier run, or the address was mistyped.",
      }
    : { heading: "This page has no session key", line: null };
}

export function SessionKeyPage({ hasKey = false }: { hasKey?: boolean }) {
  const words = sessionKeyWords(hasKey);
  return (
    <main className="session-key-page">
      <div className="card session-key-card" role="alert">
        <LogoMark />
        <h1>{words.heading}</h1>
        {words.line && <p>{words.line}</p>}
        <p>{SESSION_KEY_TEXT}</p>
        <p className="muted small">
          It looks like <code>http://127.0.0.1:PORT/?token=…</code> and is printed each time Quorvel starts in
          browser mode.
        </p>
      </div>
    </main>
  );
}

export function SessionGate({ children }: { children: ReactNode }) {
  const browser = isBrowserMode();
  const [refused, setRefused] = useState(() => browser && !hasSessionToken());
  useEffect(() => (browser ? onSessionRefused(() => setRefused(true)) : undefined), [browser]);
  return refused ? <SessionKeyPage hasKey={hasSessionToken()} /> : children;
}
